// The download run: per file a loop of attempts, then the digest check, the rename and the sidecar.
#include "models/DownloadTask.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "System/Files.hpp"
#include "System/StopWait.hpp"
#include "base/Platform.hpp"
#include "models/Digest.hpp"
#include "models/ModelStatus.hpp"
#include "models/TransferFailure.hpp"

namespace kovari::shell {

namespace {

constexpr std::uint32_t kMaxRetries = 5;

std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// What a "retrying" record says: which retry of how many, and why the last attempt failed.
std::string retry_text(std::uint32_t retry, const std::string& reason) {
    return "다시 받아 보는 중이에요(" + std::to_string(retry) + "/" + std::to_string(kMaxRetries) +
           "번째). 방금은 " + reason;
}

FileOutcome failed(std::string text) {
    return FileOutcome{FileOutcome::Kind::Failed, std::move(text)};
}

// Makes the finished .part durable before it takes the final name.
std::optional<std::string> sync_file(const std::filesystem::path& path) {
    const sys::Result<sys::RegularFile> file = sys::openRegularFile(path, O_RDONLY);
    if (!file) return received_write_failure_text(file.error());
    if (::fsync(file->fd.get()) != 0) return received_write_failure_text(errno);
    return std::nullopt;
}

FileOutcome verify(const ProgressContext& context, const std::filesystem::path& finalPath,
                   const std::filesystem::path& partPath, const ModelFile& file,
                   const std::stop_token& cancel, const ProgressSink& sink) {
    sink(Progress{context.itemId, "checking", context.bytesDone + file.bytes, context.itemTotal,
                  0.0, std::nullopt});
    // What is sealed is what lies on disk: the .part is read back, not the bytes as received, so a
    // file changed behind the download's back is never given the catalog's digest.
    HashResult hash = file_sha256(partPath, cancel);
    if (hash.cancelled()) return FileOutcome{FileOutcome::Kind::Cancelled, {}};
    if (!hash.ok()) return failed("받은 파일을 확인하지 못했어요 (" + hash.error.text + ")");
    if (*hash.digest != file.sha256) {
        ::unlink(partPath.c_str());
        return failed("받은 파일이 원본과 달라요(sha256 불일치). 다시 받아 주세요.");
    }
    if (auto error = sync_file(partPath)) return failed(*error);
    if (auto replaced = sys::replaceFile(partPath, finalPath); !replaced)
        return failed(received_write_failure_text(replaced.error()));
    if (auto error = write_sidecar(finalPath, file))
        return failed("받은 파일의 확인 기록을 쓰지 못했어요 (" + *error + ")");
    return FileOutcome{};
}

}  // namespace

FileOutcome download_file(DownloadClient& client, const std::string& address,
                          const ProgressContext& context, const std::filesystem::path& finalPath,
                          const ModelFile& file, const std::stop_token& cancel,
                          const ProgressSink& sink) {
    using AK = AttemptOutcome::Kind;
    std::error_code ec;
    std::filesystem::create_directories(finalPath.parent_path(), ec);
    if (ec)
        return failed("받을 폴더를 만들지 못했어요: " + platform::os_error_sentence(ec.value()));

    const std::filesystem::path partPath = part_path(finalPath);
    const Sleeper& sleep = client.options().sleep;
    std::uint32_t retries = 0;
    while (true) {
        if (cancel.stop_requested()) return FileOutcome{FileOutcome::Kind::Cancelled, {}};
        std::uint64_t size = size_of(partPath).value_or(0);
        if (size > file.bytes) {
            // An over-long .part that cannot be removed would otherwise be measured forever.
            if (::unlink(partPath.c_str()) != 0)
                return failed("받다 만 파일을 지우지 못했어요: " +
                              platform::os_error_sentence(errno));
            continue;
        }
        if (size == file.bytes) break;
        AttemptOutcome outcome =
            download_attempt(client, address, partPath, size, file, context, cancel, sink);
        if (outcome.kind == AK::Complete) break;
        if (outcome.kind == AK::Cancelled) return FileOutcome{FileOutcome::Kind::Cancelled, {}};
        if (outcome.kind == AK::Fatal) return failed(outcome.text);
        ++retries;
        if (retries > kMaxRetries) return failed(outcome.text + " 다섯 번 다시 해 봤어요.");
        // The card says what is happening during the pause and the next attempt.
        sink(Progress{context.itemId, "retrying", context.bytesDone + size_of(partPath).value_or(0),
                      context.itemTotal, 0.0, retry_text(retries, outcome.text)});
        auto pause = std::chrono::seconds(1LL << retries);
        if (sleep) {
            sleep(pause, cancel);
        } else {
            sys::sleepFor(pause, cancel);
        }
    }
    return verify(context, finalPath, partPath, file, cancel, sink);
}

void download_items(const Catalog& catalog, const std::filesystem::path& modelsDir,
                    const std::vector<std::string>& ids, std::stop_source& cancel,
                    const ProgressSink& sink, const DownloadOptions& options) {
    struct RaiseAtEnd {
        std::stop_source& source;
        ~RaiseAtEnd() { source.request_stop(); }
    } raise{cancel};
    const std::stop_token stop = cancel.get_token();

    auto built = DownloadClient::build(options);
    if (auto* error = std::get_if<std::string>(&built)) {
        sink(Progress{"", "error", 0, 0, 0.0, "받을 준비를 하지 못했어요 (" + *error + ")"});
        return;
    }
    DownloadClient& client = *std::get<std::unique_ptr<DownloadClient>>(built);
    const std::string base = download_base(catalog);

    for (const auto& id : ids) {
        const Item* found = find_item(catalog.items, id);
        if (found == nullptr) continue;
        const Item item = *found;
        ProgressContext context{item.id, item.total_bytes(), 0};
        for (const auto& file : item.files) {
            std::filesystem::path finalPath = model_file_path(modelsDir, item.folder, file.name);
            if (sidecar_matches(finalPath, file)) {
                context.bytesDone += file.bytes;
                continue;
            }
            FileOutcome outcome;
            if (!has_known_digest(file)) {
                // A build without the real catalog values must not fetch gigabytes it cannot check.
                outcome =
                    failed("이 빌드의 모델 목록에 " + item.title +
                           "의 크기와 sha256이 없어서 받을 수 없어요. 정식 빌드를 받아 주세요.");
            } else {
                outcome = download_file(client, download_address(base, item, file), context,
                                        finalPath, file, stop, sink);
            }
            if (outcome.kind == FileOutcome::Kind::Cancelled) {
                sink(Progress{item.id, "cancelled", 0, context.itemTotal, 0.0, std::nullopt});
                return;
            }
            if (outcome.kind == FileOutcome::Kind::Failed) {
                sink(Progress{item.id, "error", 0, context.itemTotal, 0.0, outcome.text});
                return;
            }
            context.bytesDone += file.bytes;
        }
        sink(Progress{item.id, "done", context.itemTotal, context.itemTotal, 0.0, std::nullopt});
    }
}

void download_task(AppHandle app, Catalog catalog, std::filesystem::path modelsDir,
                   std::vector<std::string> ids, DownloadFlagPtr flag, DownloadOptions options,
                   DownloadFlagPtr previous) {
    // Two runs must never write one .part: wait for a cancelled run that is still winding down
    // (a cancel of this run ends the wait, and then the run ends at its first step).
    if (previous) {
        const std::stop_token cancelled = flag->cancel.get_token();
        while (!previous->wait_ended(std::chrono::hours(1), cancelled) &&
               !cancelled.stop_requested()) {
        }
    }
    try {
        download_items(catalog, modelsDir, ids, flag->cancel, on_progress(std::move(app)), options);
    } catch (...) {
        // A run reports its failures as events; nothing may escape its thread.
    }
    flag->finish();
}

}  // namespace kovari::shell

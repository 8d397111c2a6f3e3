// Self-update: manifest, download, signature check, folder swap, restart.
#include "lib/Updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "System/Environment.hpp"
#include "System/HttpClient.hpp"
#include "System/KoreanParticles.hpp"
#include "System/NativeExecutable.hpp"
#include "System/PrivateFolder.hpp"
#include "System/UniqueFd.hpp"
#include "System/Utf8.hpp"
#include "System/WriteAll.hpp"
#include "base/Platform.hpp"
#include "core/CoreRelay.hpp"
#include "lib/ArchiveUnpack.hpp"
#include "lib/Minisign.hpp"
#include "lib/ProgramCheck.hpp"
#include "lib/Semver.hpp"
#include "models/TransferFailure.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;
using nlohmann::json;
using sys::UniqueFd;

namespace {

constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kArchiveLimit = std::size_t{2} << 30;
constexpr const char* kProgramName = "kovari-desktop";
// Every program the app folder needs: the window, the Core it runs, and the guard that every child
// of both starts under (without it the updated app could start no Core and no tool).
constexpr const char* kAppPrograms[] = {kProgramName, "kovari-pc", "kovari-guard"};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The scheme of an absolute URL, lower-cased; nothing when the text is not one.
std::optional<std::string> url_scheme(const std::string& text) {
    CURLU* url = curl_url();
    std::optional<std::string> scheme;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) {
            scheme = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(url);
    return scheme;
}

// Where a download goes: memory up to a limit, or a file descriptor (and then, when given, the
// signature check as the bytes are written).
struct Sink {
    std::string* memory = nullptr;
    int fd = -1;
    std::size_t limit = 0;
    MinisignStream* verify = nullptr;
    int write_error = 0;  // errno of a failed write
};

bool updater_on_body(Sink& sink, std::string_view piece) {
    if (sink.memory != nullptr) {
        sink.memory->append(piece);
    } else if (auto written = sys::writeAll(sink.fd, piece); !written) {
        sink.write_error = written.error();
        return false;
    }
    if (sink.verify != nullptr) sink.verify->update(piece.data(), piece.size());
    return true;
}

sys::HttpOptions https_options(const UpdaterConfig& config) {
    sys::HttpOptions options;
    options.protocols = "https";  // the redirects too
    options.maxRedirects = 5;
    options.userAgent = "KOVARI";
    options.connectTimeout = std::chrono::seconds(20);
    options.idleTimeout = std::chrono::milliseconds::zero();
    options.lowSpeedTime = std::chrono::seconds(60);  // under a byte a second for a minute
    options.environmentProxy = true;
    options.caFile = config.ca_file;
    return options;
}

// GET over https only (redirects included). Returns the HTTP status, or the cause of a failure.
std::variant<long, std::string> https_get(const std::string& url, const UpdaterConfig& config,
                                          Sink& sink) {
    sys::HttpClient client(https_options(config));
    if (!client.valid()) return std::string("HTTPS 연결을 준비하지 못했어요");
    sys::HttpRequest request;
    request.url = url;
    request.maxBodyBytes = sink.limit;
    sys::HttpReceiver receiver;
    receiver.body = [&sink](std::string_view piece) { return updater_on_body(sink, piece); };
    const sys::HttpResult result = client.perform(request, receiver);
    if (result.end == sys::HttpEnd::tooLarge) {
        return std::string("내려받는 파일이 허용된 크기보다 커요");
    }
    if (sink.write_error != 0)
        return "내려받은 파일을 저장하지 못했어요: " +
               platform::os_error_sentence(sink.write_error);
    if (!result.complete()) return transfer_failure_text(result);
    return result.status;
}

std::string server_refused(long status) {
    return "업데이트 서버가 요청을 받지 않았어요 (HTTP " + std::to_string(status) + ")";
}

std::optional<std::string> string_member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

constexpr const char* kDownloadPrefix = "kovari-update-";
constexpr const char* kStagingSuffix = ".update-";

void exec_restart(const fs::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
}

// The addresses checked: KOVARI_UPDATE_URL when it is a URL, else the build's own (none unless a
// release build sets one).
std::vector<std::string> update_endpoints(const UpdaterConfig& config) {
    // An address is text: one that is not UTF-8 is no address.
    if (auto overridden = sys::environmentVariable("KOVARI_UPDATE_URL");
        overridden && sys::isValidUtf8(*overridden) && url_scheme(*overridden)) {
        return {*overridden};
    }
    return config.endpoints;
}

// The restart runs kovari-desktop and the app starts the others: each must be a regular file the
// unpacking made, executable, a program of this machine (an empty file or one built for another
// processor would leave an app that starts nothing), and then must run: each is started once from
// the unpacked folder and must answer --version (a file cut short, a missing interpreter or a
// shared library passes the header's check and fails only here) with the release's `version`. The
// cause for the first one that is not.
std::optional<std::string> missing_program(const fs::path& folder, std::string_view version) {
    const auto missing = [](std::string_view name) {
        return "업데이트 파일에 실행할 수 있는 " + std::string(name) + " 프로그램이 없어요";
    };
    for (const char* name : kAppPrograms) {
        struct stat program {};
        if (::lstat((folder / name).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
            (program.st_mode & S_IXUSR) == 0) {
            return missing(name);
        }
        if (auto fault = sys::nativeExecutableFault(folder / name))
            return missing(name) + ": " + executable_fault_text(*fault);
    }
    for (const char* name : kAppPrograms) {
        if (auto fault = trial_run_fault(folder / name, name, version))
            return missing(name) + ": " + *fault;
    }
    return std::nullopt;
}

}  // namespace

UpdaterConfig default_updater_config(const AppContext& context) {
    UpdaterConfig config;
    config.endpoints = context.updater.endpoints;
    config.pubkey = context.updater.pubkey;
    config.require_signed_version = context.updater.require_signed_version;
    config.running_version = context.version;
    if (auto exe = sys::executablePath()) config.install_dir = exe->parent_path();
    config.restart = exec_restart;
    return config;
}

std::variant<Updater, std::string> Updater::build(UpdaterConfig config) {
    const std::vector<std::string> endpoints = update_endpoints(config);
    if (endpoints.empty()) return std::string("업데이트 주소가 설정되지 않았어요.");
    for (const std::string& endpoint : endpoints) {
        const auto scheme = url_scheme(endpoint);
        if (!scheme || *scheme != "https") {
            return "업데이트 주소는 https여야 해요: " + endpoint;
        }
    }
    std::string endpoint = replace_all(endpoints.front(), "{{target}}", platform::kUpdateTarget);
    endpoint = replace_all(endpoint, "{{arch}}", platform::kUpdateArch);
    return Updater(std::move(config), std::move(endpoint));
}

bool Updater::enabled() const {
    if (!parse_minisign_key_base64(config_.pubkey)) return false;
    if (config_.install_dir.empty()) return false;
    // The swap needs to write the program folder and its parent.
    return ::access(config_.install_dir.c_str(), W_OK) == 0 &&
           ::access(config_.install_dir.parent_path().c_str(), W_OK) == 0;
}

std::variant<std::optional<Release>, std::string> Updater::check() const {
    std::string body;
    Sink sink{&body, -1, kManifestLimit};
    auto fetched = https_get(endpoint_, config_, sink);
    if (auto* cause = std::get_if<std::string>(&fetched)) return *cause;
    const long status = std::get<long>(fetched);
    if (status == 204) return std::optional<Release>();
    if (status != 200) return server_refused(status);
    const json manifest = json::parse(body, nullptr, false);
    if (!manifest.is_object()) return std::string("업데이트 정보가 올바른 JSON이 아니에요");
    Release release;
    const auto version = string_member(manifest, "version");
    const auto url = string_member(manifest, "url");
    const auto signature = string_member(manifest, "signature");
    if (!version || !url || !signature)
        return std::string("업데이트 정보에 version, url, signature 중 빠진 것이 있어요");
    const auto offered = parse_semver(*version);
    const auto running = parse_semver(config_.running_version);
    if (!offered || !running) return "업데이트 정보의 버전 형식이 맞지 않아요: " + *version;
    if (!versions_differ(*running, *offered)) return std::optional<Release>();
    release.version = *version;
    release.notes = string_member(manifest, "notes");
    release.url = *url;
    release.signature = *signature;
    return std::optional<Release>(std::move(release));
}

std::optional<std::string> Updater::download_and_install(const Release& release) const {
    const auto key = parse_minisign_key_base64(config_.pubkey);
    if (!key) return std::string("이 빌드에는 업데이트 키가 없어요");
    // The form and the key are checked before anything is fetched; the bytes as they are stored.
    MinisignStream verify(*key, release.signature);
    if (!verify.error().empty()) return verify.error();
    // Private folders held locked while they live, so that another instance's start-up sweep
    // leaves them alone, and removed at the end of the scope; one that an interrupted install left
    // (the program closed or killed) is removed at a later start.
    const auto download =
        sys::PrivateFolder::createUnique(fs::temp_directory_path(), kDownloadPrefix);
    if (!download)
        return "내려받을 폴더를 만들지 못했어요: " + platform::os_error_sentence(download.error());
    // The archive is unpacked from this very file, which never leaves the private folder.
    const fs::path archive = download.path() / "release.tar.gz";
    {
        const sys::UniqueFd out(
            ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out) return "내려받을 파일을 만들지 못했어요: " + platform::os_error_sentence(errno);
        Sink sink{nullptr, out.get(), kArchiveLimit, &verify};
        auto fetched = https_get(release.url, config_, sink);
        if (auto* cause = std::get_if<std::string>(&fetched)) return *cause;
        if (std::get<long>(fetched) != 200) return server_refused(std::get<long>(fetched));
    }
    const MinisignVerdict verdict = verify.finish();
    if (!verdict.ok) return verdict.error;
    if (config_.require_signed_version &&
        !trusted_comment_names_version(verdict.trusted_comment, release.version)) {
        return "서명에 버전 " + sys::withParticle(release.version, sys::Particle::subject) +
               " 적혀 있지 않아요";
    }

    const fs::path folder = config_.install_dir;
    const auto staging = sys::PrivateFolder::createUnique(
        folder.parent_path(), folder.filename().string() + kStagingSuffix);
    if (!staging)
        return "설치할 폴더를 만들지 못했어요: " + platform::os_error_sentence(staging.error());
    if (auto failed = unpack_program_archive(archive, staging.path())) return failed;
    if (auto missing = missing_program(staging.path(), release.version)) return missing;
    ::chmod(staging.path().c_str(), 0755);
    // One atomic step: the new folder takes the program's place, the old one lands in staging and
    // is removed with it.
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) !=
        0) {
        return "새 프로그램 폴더로 바꾸지 못했어요: " + platform::os_error_sentence(errno);
    }
    return std::nullopt;
}

fs::path Updater::installed_program() const {
    return config_.install_dir / kProgramName;
}

void Updater::restart() const {
    if (config_.restart) config_.restart(installed_program());
}

void remove_abandoned_updates(const UpdaterConfig& config) {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (!error) sys::removeAbandoned(temp, kDownloadPrefix);
    const fs::path& folder = config.install_dir;
    if (!folder.empty() && folder.has_filename())
        sys::removeAbandoned(folder.parent_path(), folder.filename().string() + kStagingSuffix);
}

std::variant<nlohmann::ordered_json, std::string> update_check_task(const UpdaterConfig& config) {
    nlohmann::ordered_json info = {
        {"enabled", false}, {"available", false}, {"version", nullptr}, {"notes", nullptr}};
    // A build without an update address does not update itself, like one without a key.
    if (update_endpoints(config).empty()) return info;
    auto built = Updater::build(config);
    if (auto* error = std::get_if<std::string>(&built)) return *error;
    const Updater& updater = std::get<Updater>(built);
    info["enabled"] = updater.enabled();
    if (!updater.enabled()) return info;
    auto checked = updater.check();
    if (auto* cause = std::get_if<std::string>(&checked))
        return "업데이트를 확인하지 못했어요: " + *cause;
    if (const auto& release = std::get<std::optional<Release>>(checked)) {
        info["available"] = true;
        info["version"] = release->version;
        info["notes"] = release->notes ? nlohmann::ordered_json(*release->notes) : nullptr;
    }
    return info;
}

std::optional<std::string> update_install_task(const UpdaterConfig& config, CoreSlot& coreSlot,
                                               std::atomic<bool>& installing) {
    const std::string disabled =
        "업데이트를 설치하지 못했어요: 이 빌드는 자동 업데이트를 쓰지 않아요";
    if (update_endpoints(config).empty()) return disabled;
    auto built = Updater::build(config);
    if (auto* error = std::get_if<std::string>(&built)) return *error;
    const Updater& updater = std::get<Updater>(built);
    if (!updater.enabled()) return disabled;
    if (installing.exchange(true))
        return std::string("업데이트를 설치하지 못했어요: 이미 설치하고 있어요");
    struct Release_ {
        std::atomic<bool>& flag;
        ~Release_() { flag.store(false); }
    } releaseGuard{installing};

    auto checked = updater.check();
    if (auto* cause = std::get_if<std::string>(&checked))
        return "업데이트를 확인하지 못했어요: " + *cause;
    const auto& release = std::get<std::optional<Release>>(checked);
    if (!release) return std::string("새 버전이 없어요.");
    stop_core(coreSlot);
    if (auto failed = updater.download_and_install(*release))
        return "업데이트를 설치하지 못했어요: " + *failed;
    updater.restart();
    return std::nullopt;
}

}  // namespace kovari::shell

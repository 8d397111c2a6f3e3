// The check behind "use_model_file": size, full digest (unless it is the app's own sealed
// download), then the sidecar beside the user's file.
#include "models/Adopt.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "System/KoreanParticles.hpp"
#include "base/Platform.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {

std::string unknown_digest_text(const Item& item) {
    return "이 빌드의 모델 목록에 " + item.title +
           "의 크기와 sha256이 없어서 파일을 확인할 수 없어요. 정식 빌드를 받아 주세요.";
}

const Item* adoptable_item(const std::vector<Item>& items, std::string_view id,
                           std::string& error) {
    const Item* item = find_item(items, id);
    if (item == nullptr) {
        error = "모르는 모델이에요.";
        return nullptr;
    }
    if (item->files.size() != 1) {
        error = "이 항목은 파일 하나로 넣을 수 없어요. 설정 > 지식베이스에서 폴더를 골라 주세요.";
        return nullptr;
    }
    return item;
}

namespace {

// True when `path` is the very file at `sealedPath` (however it is spelled) and that file carries
// the sidecar the download wrote after its digest matched.
bool is_sealed_download(const struct stat& chosen, const std::filesystem::path& sealedPath,
                        const ModelFile& file) {
    struct stat sealed {};
    if (sealedPath.empty() || ::stat(sealedPath.c_str(), &sealed) != 0) return false;
    return sealed.st_dev == chosen.st_dev && sealed.st_ino == chosen.st_ino &&
           sidecar_matches(sealedPath, file);
}

}  // namespace

std::optional<std::string> check_model_file(const Item& item, const std::filesystem::path& path,
                                            const std::filesystem::path& sealedPath,
                                            const std::stop_token& cancel) {
    const ModelFile& file = item.files.front();
    if (!has_known_digest(file)) return unknown_digest_text(item);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return platform::os_error_text(errno);
    if (static_cast<std::uint64_t>(st.st_size) != file.bytes) {
        return "이 파일은 " + sys::withParticle(item.title, sys::Particle::subject) +
               " 아니에요(크기가 달라요).";
    }
    // The app's own verified download needs no second pass over many gigabytes.
    if (is_sealed_download(st, sealedPath, file)) return std::nullopt;
    HashResult hash = file_sha256(path, cancel);
    if (!hash.ok()) return hash.error.text;
    if (*hash.digest != file.sha256) {
        return "이 파일은 " + item.title + "의 원본과 달라요(sha256 불일치).";
    }
    if (write_sidecar(path, file)) verified_files().append(path);
    return std::nullopt;
}

}  // namespace kovari::shell

// SHA-256 of model files and the digest sidecar beside them.
#include "models/Digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "System/Files.hpp"
#include "System/Utf8.hpp"
#include "base/Platform.hpp"
#include "models/TextUtil.hpp"

namespace kovari::shell {

namespace {

// The largest sidecar read; one this program writes is under 100 bytes. A bigger one does not
// match.
constexpr std::size_t kMaxSidecarBytes = 4096;

// Each byte becomes two digits, high half first, so 0xA7 gives "a7" and the 32 bytes of a SHA-256
// give 64 characters. The lowercase digits matter: sidecar_matches compares digests as plain text.
std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

HashResult cancelled_result() {
    return HashResult{std::nullopt, {HashError::Kind::Cancelled, {}}};
}
HashResult io_result(int err) {
    return HashResult{std::nullopt, {HashError::Kind::Io, platform::os_error_text(err)}};
}

// "/m//a/./b/" yields "/", "m", "a", "b". The leading "/" stays as a part of its own so that "/a"
// and "a" differ. ".." is kept as an ordinary part, not resolved, so "a/../b" does not equal "b".
std::vector<std::string> components(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    const std::string& s = p.native();
    if (!s.empty() && s.front() == '/') parts.emplace_back("/");
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        i = j + 1;
    }
    return parts;
}

}  // namespace

// Feeds each block to one running hash, so memory use stays at one buffer whatever the input size.
// The context is freed on every return path, and input that ends at once gives the digest of zero
// bytes, not an error.
HashResult sha256_stream(const ReadFn& read, const std::stop_token& cancel) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return HashResult{std::nullopt, {HashError::Kind::Io, "SHA-256 could not be set up"}};
    }
    std::vector<char> buffer(kHashReadBytes);
    while (true) {
        if (cancel.stop_requested()) return cancelled_result();
        long n = read(buffer.data(), buffer.size());
        // errno is taken straight after the failed read, before another call can overwrite it.
        if (n < 0) return io_result(errno);
        // Only a count of 0 ends the input; a short read is hashed for its n bytes and the loop
        // goes on.
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return HashResult{hex(digest, length), {}};
}

HashResult file_sha256(const std::filesystem::path& path, const std::stop_token& cancel) {
    // Only a regular file: a FIFO or a device in a model file's place must not hang the hash.
    const sys::Result<sys::RegularFile> file = sys::openRegularFile(path, O_RDONLY);
    if (!file) return io_result(file.error());
    const int fd = file->fd.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The lambda borrows the descriptor, which `file` keeps open until this call has returned.
    return sha256_stream(
        [&](char* buffer, std::size_t size) -> long {
            while (true) {
                ssize_t n = ::read(fd, buffer, size);
                // A signal that interrupts the read is no I/O error, so the same read is tried
                // again.
                if (n < 0 && errno == EINTR) continue;
                return static_cast<long>(n);
            }
        },
        cancel);
}

std::filesystem::path sidecar_path(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    // += adds plain text without a separator, so "m.bin" becomes "m.bin.sha256"; /= would name a
    // file inside a folder "m.bin".
    out += ".sha256";
    return out;
}

std::string sidecar_content(const ModelFile& file) {
    return file.sha256 + " " + std::to_string(file.bytes) + "\n";
}

// An empty optional means success; a text means the sidecar was not written.
std::optional<std::string> write_sidecar(const std::filesystem::path& path, const ModelFile& file) {
    // Synced, with its folder: a sidecar must not survive a power loss that its file does not.
    std::filesystem::path target = sidecar_path(path);
    if (auto written = sys::writeFileSynced(target, sidecar_content(file)); !written) {
        return platform::os_error_text(written.error());
    }
    sys::syncFolder(target.parent_path());
    return std::nullopt;
}

// The model's own bytes are not read here: a match rests on its size and the sidecar's text alone,
// while file_sha256 is what reads the content.
bool sidecar_matches(const std::filesystem::path& path, const ModelFile& file) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) != file.bytes) return false;

    // A sidecar replaced by a pipe must not hang a status request, nor a huge one fill memory.
    auto read = sys::readSmallFile(sidecar_path(path), kMaxSidecarBytes);
    if (!read) return false;
    const std::string& content = *read;
    // Checked before the loop, so the decoder below only meets well-formed text.
    if (!sys::isValidUtf8(content)) return false;

    std::size_t pos = 0;
    std::size_t wordStart = std::string::npos;
    while (pos < content.size()) {
        // decodeUtf8 moves pos past the character, so its start is kept here. For "ab12 900" the
        // word starts at 0, the space is found at 4, and the four characters from 0 are compared.
        std::size_t at = pos;
        const char32_t cp = sys::decodeUtf8(content, pos);
        bool white = is_unicode_white_space(cp);
        if (wordStart == std::string::npos) {
            if (!white) wordStart = at;
        } else if (white) {
            return content.compare(wordStart, at - wordStart, file.sha256) == 0;
        }
    }
    if (wordStart == std::string::npos) return false;
    // No white space followed the word, so it runs to the end of the content.
    return content.compare(wordStart, std::string::npos, file.sha256) == 0;
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

void VerifiedFiles::append(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
}

bool VerifiedFiles::contains(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : paths_) {
        // Compares spelling by component without asking the file system, so a symbolic link and
        // its target count as different files.
        if (paths_equal(p, path)) return true;
    }
    return false;
}

VerifiedFiles& verified_files() {
    // Built on the first call; the language makes that initialization happen once even when
    // threads race to it.
    static VerifiedFiles list;
    return list;
}

}  // namespace kovari::shell

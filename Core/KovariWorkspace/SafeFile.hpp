// Reading files of the user's folders safely: no links followed, no blocking, regular files only,
// bounded.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "System/UniqueFd.hpp"

namespace kovari::workspace {

// An open regular file, closed on destruction (the opening rule is System/Files.hpp's).
class SafeFile {
public:
    // Opens without following a final link and without blocking (a FIFO never hangs); anything
    // but a regular file is refused.
    [[nodiscard]] static std::optional<SafeFile> open(const std::string& path);
    // The same, relative to an open folder.
    [[nodiscard]] static std::optional<SafeFile> openAt(int folder, const char* name);
    [[nodiscard]] static std::optional<SafeFile> openAt(int folder, const std::string& name) {
        return openAt(folder, name.c_str());
    }

    int fd() const { return fd_.get(); }
    std::size_t size() const { return size_; }
    // Reads up to `count` bytes; 0 at the end; nothing on an error.
    [[nodiscard]] std::optional<std::size_t> read(char* into, std::size_t count);
    // Reads the rest, at most `maxBytes`; nothing when there is more or on an error.
    [[nodiscard]] std::optional<std::string> readAll(std::size_t maxBytes);
    // Reads the rest up to `maxBytes`; `cut` says whether more was there. Nothing on an error.
    [[nodiscard]] std::optional<std::string> readPrefix(std::size_t maxBytes, bool* cut = nullptr);
    // The path the kernel has for the descriptor.
    std::optional<std::string> realPath() const { return realPathOf(fd_.get()); }
    static std::optional<std::string> realPathOf(int fd);

private:
    SafeFile(sys::UniqueFd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}
    sys::UniqueFd fd_;
    std::size_t size_ = 0;
};

// The bytes of one file after another, read into one buffer that grows as needed and is kept for
// the next file. Used by one thread.
class FileBuffer {
public:
    // The rest of `file`, read at once into a buffer sized from its size; nothing when it holds
    // more than `maxBytes` (also when it grew past them) or on an error. Valid until the next call.
    [[nodiscard]] std::optional<std::string_view> readAll(SafeFile& file, std::size_t maxBytes);

private:
    void reserve(std::size_t bytes, std::size_t keep);
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// The first `maxBytes` of a small text file (a .gitignore, an instruction file); nothing when it is
// missing, a link, not a regular file or unreadable. `cut` says whether more was there.
[[nodiscard]] std::optional<std::string> readCapped(const std::string& path, std::size_t maxBytes,
                                                    bool* cut = nullptr);
[[nodiscard]] std::optional<std::string> readCappedAt(int folder, const std::string& name,
                                                      std::size_t maxBytes, bool* cut = nullptr);

}  // namespace kovari::workspace

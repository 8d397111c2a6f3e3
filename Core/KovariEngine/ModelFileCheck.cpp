#include "KovariEngine/ModelFileCheck.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "System/Files.hpp"

namespace kovari {

namespace {

// The header went past the end of the file, or held something no writer makes.
struct Damaged {};

// The header passed one of ggufLimits: `fault` says which, in Korean.
struct PastLimit {
    std::string fault;
};

// Throws PastLimit when `count` is past `limit`: "GGUF 머리글의 <what>(<count><unit>, 한도 …)".
void within(std::uint64_t count, std::uint64_t limit, const char* what, const char* unit) {
    if (count > limit) {
        throw PastLimit{std::string("파일 검사: GGUF 머리글의 ") + what + "(" +
                        std::to_string(count) + unit + ", 한도 " + std::to_string(limit) + unit +
                        ")"};
    }
}

// Elements per block and bytes per block of each tensor type, by its number; {0, 0} for numbers
// no type has (removed ones), whose size is then not checked.
struct TypeSize {
    std::uint64_t block;
    std::uint64_t bytes;
};
constexpr std::array<TypeSize, 42> typeSizes{{
    {1, 4},     {1, 2},     {32, 18},   {32, 20},  {0, 0},     {0, 0},     {32, 22},
    {32, 24},   {32, 34},   {32, 40},   {256, 84}, {256, 110}, {256, 144}, {256, 176},
    {256, 210}, {256, 292}, {256, 66},  {256, 74}, {256, 98},  {256, 50},  {32, 18},
    {256, 110}, {256, 82},  {256, 136}, {1, 1},    {1, 2},     {1, 4},     {1, 8},
    {1, 8},     {256, 56},  {1, 2},     {0, 0},    {0, 0},     {0, 0},     {256, 54},
    {256, 66},  {0, 0},     {0, 0},     {0, 0},    {32, 17},   {64, 36},   {128, 18},
}};

constexpr int maxDimensions = 4;
// The fewest bytes one metadata entry takes (an empty key, a type, a one-byte value) and one tensor
// entry (an empty name, one dimension, a type, an offset).
constexpr std::uint64_t minEntryBytes = 8 + 4 + 1;
constexpr std::uint64_t minTensorBytes = 8 + 4 + 8 + 4 + 8;
constexpr std::uint64_t maxKeyBytes = 65535;
constexpr std::uint32_t stringType = 8;
constexpr std::uint32_t arrayType = 9;

// Bytes of a metadata value of a fixed-size type; 0 for strings, arrays and unknown types.
std::uint64_t fixedSize(std::uint32_t type) {
    constexpr std::array<std::uint64_t, 13> sizes{1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    return type < sizes.size() ? sizes[type] : 0;
}

// The check gave up before judging: stopped, or a read failed (or passed ggufCheckReads).
struct Abandoned {};

// Reads the file forward once through one buffer, never past its end. Each refill checks the stop
// token and counts against ggufCheckReads; every item of the header consumes bytes, so no count a
// header claims can keep the check busy between refills.
class Reader {
public:
    Reader(int fd, std::uint64_t size, std::stop_token stop)
        : fd_(fd), size_(size), stop_(std::move(stop)) {
        buffer_.resize(ggufReadBytes);
    }

    template <class T>
    T number() {
        T value{};
        take(reinterpret_cast<char*>(&value), sizeof value);
        return value;
    }
    void skip(std::uint64_t bytes) {
        need(bytes);
        const std::uint64_t buffered = end_ - at_;
        if (bytes <= buffered) {
            at_ += static_cast<std::size_t>(bytes);
        } else {
            // Past what is buffered: the next refill starts where the skip ends.
            bufferStart_ += end_ + (bytes - buffered);
            at_ = end_ = 0;
        }
    }
    // A string of at most `limit` bytes.
    std::string text(std::uint64_t limit) {
        const auto length = number<std::uint64_t>();
        if (length > limit) throw Damaged{};
        std::string out(static_cast<std::size_t>(length), '\0');
        take(out.data(), out.size());
        return out;
    }
    void skipText() {
        const auto length = number<std::uint64_t>();
        within(length, ggufLimits.stringBytes, "문자열이 너무 길어요", "바이트");
        skip(length);
    }
    std::uint64_t position() const { return bufferStart_ + at_; }
    std::uint64_t left() const { return size_ - position(); }

private:
    void need(std::uint64_t bytes) const {
        if (bytes > left()) throw Damaged{};
        if (bytes > ggufLimits.headerBytes - std::min(position(), ggufLimits.headerBytes)) {
            throw PastLimit{"파일 검사: GGUF 머리글이 너무 커요(한도 " +
                            std::to_string(ggufLimits.headerBytes) + "바이트)"};
        }
    }
    void take(char* out, std::size_t bytes) {
        need(bytes);
        while (bytes > 0) {
            if (at_ == end_) refill();
            const std::size_t part = std::min(bytes, end_ - at_);
            std::memcpy(out, buffer_.data() + at_, part);
            at_ += part;
            out += part;
            bytes -= part;
        }
    }
    void refill() {
        if (stop_.stop_requested() || ++reads_ > ggufCheckReads) throw Abandoned{};
        bufferStart_ += end_;
        at_ = end_ = 0;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left()));
        for (;;) {
            const ssize_t got =
                ::pread(fd_, buffer_.data(), wanted, static_cast<off_t>(bufferStart_));
            if (got > 0) {
                end_ = static_cast<std::size_t>(got);
                return;
            }
            if (got < 0 && errno == EINTR) continue;
            throw Abandoned{};  // an error, or a file that shrank since its size was read
        }
    }

    const int fd_;
    const std::uint64_t size_;
    const std::stop_token stop_;
    std::vector<char> buffer_;
    std::uint64_t bufferStart_ = 0;  // the file offset of buffer_[0]
    std::size_t at_ = 0;             // the next byte in buffer_
    std::size_t end_ = 0;            // one past the last byte read into buffer_
    std::uint64_t reads_ = 0;        // refills so far
};

// Skips one metadata value; returns it when it is a 32-bit unsigned number (the alignment).
std::optional<std::uint32_t> skipValue(Reader& reader, std::uint32_t type) {
    if (type == 4) return reader.number<std::uint32_t>();
    if (type == stringType) {
        reader.skipText();
    } else if (type == arrayType) {
        const auto itemType = reader.number<std::uint32_t>();
        const auto count = reader.number<std::uint64_t>();
        const auto checkCount = [&](std::uint64_t itemBytes) {
            if (count > reader.left() / itemBytes) throw Damaged{};
            within(count, ggufLimits.arrayItems, "배열이 너무 길어요", "개");
        };
        if (itemType == stringType) {
            checkCount(8);
            for (std::uint64_t i = 0; i < count; ++i) reader.skipText();
        } else if (const auto size = fixedSize(itemType); size != 0) {
            checkCount(size);
            reader.skip(count * size);
        } else {
            throw Damaged{};  // arrays of arrays, or an unknown type
        }
    } else if (const auto size = fixedSize(type); size != 0) {
        reader.skip(size);
    } else {
        throw Damaged{};
    }
    return std::nullopt;
}

// The bytes one tensor's data takes, 0 when its type's size is unknown.
std::uint64_t tensorBytes(Reader& reader) {
    const auto dimensions = reader.number<std::uint32_t>();
    if (dimensions == 0 || dimensions > maxDimensions) throw Damaged{};
    std::uint64_t elements = 1;
    for (std::uint32_t i = 0; i < dimensions; ++i) {
        const auto extent = reader.number<std::uint64_t>();
        if (extent != 0 && elements > UINT64_MAX / extent) throw Damaged{};
        elements *= extent;
    }
    const auto type = reader.number<std::uint32_t>();
    if (type >= typeSizes.size()) throw Damaged{};
    const auto [block, bytes] = typeSizes[type];
    if (block == 0) return 0;
    if (elements / block > UINT64_MAX / bytes) throw Damaged{};
    return elements / block * bytes;
}

}  // namespace

std::optional<std::string> ggufFault(const std::string& path, std::stop_token stop) {
    // Only a regular file, opened without waiting: a named pipe would wait for a writer.
    const sys::Result<sys::RegularFile> file = sys::openRegularFile(path, O_RDONLY);
    if (!file) return std::nullopt;
    const std::uint64_t size = file->size;
    Reader header(file->fd.get(), size, std::move(stop));
    try {
        if (size < 4 ||
            header.number<std::array<char, 4>>() != std::array<char, 4>{'G', 'G', 'U', 'F'}) {
            return "파일 검사: GGUF 파일이 아니에요";
        }
        const auto version = header.number<std::uint32_t>();
        if (version < 2 || version > 3) throw Damaged{};
        const auto tensors = header.number<std::uint64_t>();
        const auto entries = header.number<std::uint64_t>();
        // Counts no file of this size could hold are damage, however the rest reads.
        if (entries > header.left() / minEntryBytes || tensors > header.left() / minTensorBytes) {
            throw Damaged{};
        }
        // Counts that fit the file but no real model needs: said as such, before any is read.
        within(entries, ggufLimits.entries, "메타데이터 항목이 너무 많아요", "개");
        within(tensors, ggufLimits.tensors, "텐서가 너무 많아요", "개");
        std::uint64_t alignment = 32;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const auto key = header.text(maxKeyBytes);
            const auto value = skipValue(header, header.number<std::uint32_t>());
            if (key == "general.alignment" && value) alignment = *value;
        }
        if (alignment == 0 || (alignment & (alignment - 1)) != 0) throw Damaged{};
        std::uint64_t dataEnd = 0;
        for (std::uint64_t i = 0; i < tensors; ++i) {
            header.skipText();
            const auto bytes = tensorBytes(header);
            const auto offset = header.number<std::uint64_t>();
            if (offset > UINT64_MAX - bytes) throw Damaged{};
            dataEnd = std::max(dataEnd, offset + bytes);
        }
        const auto dataStart = (header.position() + alignment - 1) / alignment * alignment;
        if (dataEnd > 0 && (dataStart > size || dataEnd > size - dataStart)) {
            return "파일 검사: 파일이 잘렸어요(" + std::to_string(size) + "바이트, 필요한 크기 " +
                   std::to_string(dataStart + dataEnd) + "바이트)";
        }
    } catch (const Damaged&) {
        return "파일 검사: GGUF 머리글이 손상되었거나 잘렸어요";
    } catch (const PastLimit& past) {
        return past.fault;
    } catch (const Abandoned&) {
        return std::nullopt;  // not judged
    }
    return std::nullopt;
}

}  // namespace kovari

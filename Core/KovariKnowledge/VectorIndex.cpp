#include "KovariKnowledge/VectorIndex.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "KovariKit/Rx.hpp"
#include "KovariKnowledge/DotKernels.hpp"
#include "KovariKnowledge/ScoringPool.hpp"
#include "System/MappedRead.hpp"

namespace kovari {

namespace {

const char* const notNpy = "not an .npy file";
const char* const notMatrix = "expected a C-order float16 matrix";
const char* const badShape = "bad shape";
const char* const tooShort = "file is shorter than its shape";

std::uint32_t littleEndian(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// Every run of digits in the shape text, as 64-bit numbers; runs too large are dropped.
std::vector<std::uint64_t> shapeNumbers(const std::string& shape) {
    std::vector<std::uint64_t> numbers;
    std::size_t i = 0;
    while (i < shape.size()) {
        if (shape[i] < '0' || shape[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        bool fits = true;
        for (; i < shape.size() && shape[i] >= '0' && shape[i] <= '9'; ++i) {
            const std::uint64_t digit = static_cast<std::uint64_t>(shape[i] - '0');
            if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) fits = false;
            if (fits) value = value * 10 + digit;
        }
        if (fits) numbers.push_back(value);
    }
    return numbers;
}

}  // namespace

VectorIndex::VectorIndex(const std::filesystem::path& file)
    : file_(file), map_(file_.fd(), static_cast<std::size_t>(file_.size()), file) {
    const std::uint64_t size = file_.size();
    std::array<std::byte, 12> prefix{};
    static const unsigned char magic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    if (size < 13 || !file_.read(prefix.data(), prefix.size(), 0) ||
        std::memcmp(prefix.data(), magic, sizeof magic) != 0) {
        throw Failure(notNpy);
    }
    const bool shortLength = static_cast<unsigned>(prefix[6]) == 1;
    const std::size_t start = shortLength ? 10 : 12;
    const std::size_t length = littleEndian(prefix, 8, shortLength ? 2 : 4);
    // A header running past the end of the file is not a matrix header at all, nor is one far
    // longer than any writer makes.
    if (length > size - start || length > maxHeaderBytes) throw Failure(notMatrix);

    std::string header(length, '\0');
    if (!file_.read(header.data(), length, start)) throw Failure(notMatrix);
    const bool ascii = std::all_of(header.begin(), header.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    static const Rx shapePattern(R"(\((\d+),\s*(\d+)\))");
    const std::optional<RxMatch> shape = ascii ? shapePattern.find(header) : std::nullopt;
    if (!ascii || header.find("'descr': '<f2'") == std::string::npos ||
        header.find("'fortran_order': False") == std::string::npos || !shape) {
        throw Failure(notMatrix);
    }
    const auto numbers = shapeNumbers(shape->text());
    if (numbers.size() != 2) throw Failure(badShape);
    offset_ = start + length;

    // rows × dim × 2 must fit before it is compared with what the file holds.
    const std::uint64_t rows = numbers[0];
    const std::uint64_t dim = numbers[1];
    const std::uint64_t available = size - offset_;
    if (dim != 0 && rows > available / 2 / dim) throw Failure(tooShort);
    rows_ = static_cast<std::int64_t>(rows);
    dim_ = static_cast<std::int64_t>(dim);
}

std::optional<std::vector<float>> VectorIndex::scores(std::span<const float> query,
                                                      const BlockHook& beforeBlock) const {
    // Checked before and after the pass: a write between them moves the file's times, so scores
    // that pass both checks come from one version of the rows, never a mix of old and new.
    if (!file_.unchanged()) return std::nullopt;
    std::vector<float> result(static_cast<std::size_t>(rows_), 0.0f);
    if (rows_ == 0 || query.size() != static_cast<std::size_t>(dim_)) return result;
    const std::size_t rows = result.size();
    const std::size_t blocks = (rows + blockRows - 1) / blockRows;
    const dot::Kernel kernel = dot::best();
    std::atomic<bool> cut{false};
    ScoringPool::shared().run(blocks, [&](std::size_t block) {
        if (cut.load(std::memory_order_relaxed)) return;  // no need to read the rest
        if (beforeBlock) beforeBlock(block);
        const std::size_t begin = block * blockRows;
        BlockScan scan{kernel,
                       matrix(),
                       static_cast<std::size_t>(dim_),
                       begin,
                       std::min(rows, begin + blockRows),
                       query.data(),
                       result.data() + begin};
        // A page the file lost since the pass began faults; that block then gives up.
        if (!sys::readMapped(map_.bytes(), &BlockScan::run, &scan)) cut = true;
    });
    if (cut || !file_.unchanged()) return std::nullopt;
    return result;
}

void VectorIndex::BlockScan::run(void* scan) {
    const auto& s = *static_cast<const BlockScan*>(scan);
    s.kernel(s.matrix, s.dim, s.begin, s.end, s.query, s.out);
}

}  // namespace kovari

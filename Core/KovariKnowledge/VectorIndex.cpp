#include "KovariKnowledge/VectorIndex.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "KovariKit/Rx.hpp"
#include "KovariKnowledge/DotKernels.hpp"
#include "KovariKnowledge/ScoringPool.hpp"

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

VectorIndex::VectorIndex(const std::filesystem::path& file) : file_(file) {
    const auto bytes = file_.bytes();
    static const unsigned char magic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    if (bytes.size() < 13 || std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        throw Failure(notNpy);
    }
    const bool shortLength = static_cast<unsigned>(bytes[6]) == 1;
    const std::size_t start = shortLength ? 10 : 12;
    const std::size_t length = littleEndian(bytes, 8, shortLength ? 2 : 4);
    // A header running past the end of the file is not a matrix header at all.
    if (length > bytes.size() - start) throw Failure(notMatrix);

    std::string header(reinterpret_cast<const char*>(bytes.data() + start), length);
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
    const std::uint64_t available = bytes.size() - offset_;
    if (dim != 0 && rows > available / 2 / dim) throw Failure(tooShort);
    rows_ = static_cast<std::int64_t>(rows);
    dim_ = static_cast<std::int64_t>(dim);
}

std::optional<std::vector<float>> VectorIndex::scores(std::span<const float> query) const {
    // Checked right before the pass: a file cut while a pass runs still faults (no check can
    // close that window), but one cut between questions no longer does.
    if (!unchanged()) return std::nullopt;
    std::vector<float> result(static_cast<std::size_t>(rows_), 0.0f);
    if (rows_ == 0 || query.size() != static_cast<std::size_t>(dim_)) return result;
    const std::size_t rows = result.size();
    const std::size_t blocks = (rows + blockRows - 1) / blockRows;
    const dot::Kernel kernel = dot::best();
    const std::byte* base = matrix();
    const std::size_t dim = static_cast<std::size_t>(dim_);
    ScoringPool::shared().run(blocks, [&](std::size_t block) {
        const std::size_t begin = block * blockRows;
        const std::size_t end = std::min(rows, begin + blockRows);
        kernel(base, dim, begin, end, query.data(), result.data() + begin);
    });
    return result;
}

}  // namespace kovari

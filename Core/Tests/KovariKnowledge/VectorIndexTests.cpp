// Designated initializers below leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "KovariKnowledge/DotKernels.hpp"
#include "KovariKnowledge/Float16.hpp"
#include "KovariKnowledge/ScoringPool.hpp"
#include "KovariKnowledge/VectorIndex.hpp"
#include "Support/KnowledgeFixture.hpp"

using kovari::VectorIndex;
using kovari::testing::KnowledgeFolder;
using kovari::testing::NpyOptions;
using kovari::testing::writeNpy;
using kovari::testing::writeNpyHalves;

namespace {

// Makes opening a file a value that a case table can compare: "" when it opens, else the message.
// Only VectorIndex::Failure is caught, so a std::system_error passes through to the calling test.
std::string openError(const std::filesystem::path& file) {
    try {
        VectorIndex index(file);
        return "";
    } catch (const VectorIndex::Failure& failure) {
        return failure.message();
    }
}

// The reference: row after row, the lanes summed as plainly as possible.
std::vector<float> sequentialScores(const std::vector<std::uint16_t>& halves, std::size_t rows,
                                    std::size_t dim, const std::vector<float>& query) {
    // Eight running sums per row. With dim 10, wide is 8: columns 0 to 7 go to lanes 0 to 7, and
    // columns 8 and 9 both go to lane 0. A dim below 8 has wide 0 and uses lane 0 alone.
    std::vector<float> out(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        float lane[8] = {};
        const std::size_t wide = dim / 8 * 8;
        for (std::size_t j = 0; j < dim; ++j) {
            const float product = kovari::halfToFloat(halves[r * dim + j]) * query[j];
            lane[j < wide ? j % 8 : 0] += product;
        }
        // Float addition is not associative, so this pairing is part of the expected result.
        // Adding the lanes in another order could change the last bits, and the parallel test
        // compares bits.
        out[r] = ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
                 ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
    return out;
}

// The seed is fixed, so a failure repeats on the next run. Values lie between -1 and 1, which
// keeps infinities and NaNs out of the data unless a test puts them in.
std::vector<std::uint16_t> randomHalves(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::uint16_t> halves(count);
    for (auto& half : halves) half = kovari::testing::floatToHalf(value(random));
    return halves;
}

TEST(VectorIndexTest, HeaderVersionsAndBrokenVariants) {
    KnowledgeFolder folder("kovari-npy");
    const std::vector<float> values(2 * 4, 0.5f);
    struct Case {
        std::string name;
        NpyOptions options;
        std::string error;  // "" when it opens
    };
    // The two oversized shapes are expected to fail at different steps. 9223372036854775807 is
    // 2^63 - 1 and still fits a signed 64-bit integer, so it is the size that cannot be met;
    // 99999999999999999999 fits no 64-bit integer and is refused as a number.
    const Case cases[] = {
        {"version 1", {}, ""},
        {"version 2", {.major = 2}, ""},
        {"version 3", {.major = 3}, ""},
        {"unpadded", {.pad = false}, ""},
        {"trailing bytes", {.extraBytes = 5}, ""},
        {"f4", {.descr = "<f4"}, "expected a C-order float16 matrix"},
        {"big endian", {.descr = ">f2"}, "expected a C-order float16 matrix"},
        {"fortran", {.fortranOrder = true}, "expected a C-order float16 matrix"},
        {"one dimension", {.shape = "(100,)"}, "expected a C-order float16 matrix"},
        {"three dimensions", {.shape = "(2, 3, 4)"}, "expected a C-order float16 matrix"},
        {"one byte short", {.trimBytes = 1}, "file is shorter than its shape"},
        // A header length past the end of the file, and a shape whose size overflows 64 bits,
        // are refused instead of reading outside the mapping.
        {"header past the end", {.headerLength = 100000}, "expected a C-order float16 matrix"},
        {"overflowing shape",
         {.shape = "(9223372036854775807, 9223372036854775807)"},
         "file is shorter than its shape"},
        {"number too large", {.shape = "(99999999999999999999, 4)"}, "bad shape"},
    };
    for (const auto& c : cases) {
        const auto file = folder / (c.name + ".npy");
        writeNpy(file, 2, 4, values, c.options);
        EXPECT_EQ(openError(file), c.error) << c.name;
    }
}

TEST(VectorIndexTest, NotAnNpyFile) {
    KnowledgeFolder folder("kovari-npy");
    struct Case {
        std::string bytes;
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes. Built from a plain character pointer, the second and
    // third strings would end at their first zero.
    const Case cases[] = {
        {""s}, {"\x93NUMPY\x01\x00\x02\x00{}"s}, {"\x93NUMPX\x01\x00\x10\x00{'descr': '<f2'}"s}};
    int i = 0;
    for (const auto& c : cases) {
        const auto file = folder / ("bad" + std::to_string(i++) + ".npy");
        std::ofstream(file, std::ios::binary) << c.bytes;
        // The failure message gives the length because the bytes are not printable text; 0, 12 and
        // 26 tell the three cases apart.
        EXPECT_EQ(openError(file), "not an .npy file") << c.bytes.size();
    }
    // A missing file is expected as a std::system_error, which openError does not turn into text,
    // so the constructor is called directly.
    EXPECT_THROW(VectorIndex(folder / "missing.npy"), std::system_error);
}

TEST(VectorIndexTest, ExactLengthOpensAndFieldsAreRead) {
    KnowledgeFolder folder("kovari-npy");
    writeNpy(folder / "v.npy", 2, 3, std::vector<float>{0.5f, 0.25f, 0.125f, 1, 2, 4},
             {.pad = false});
    VectorIndex index(folder / "v.npy");
    EXPECT_EQ(index.rows(), 2);
    EXPECT_EQ(index.dim(), 3);
    // 2 rows of 3 halves at 2 bytes each are 12 bytes, so the data ends exactly where the file
    // does. This is the accepted side of the limit that the "one byte short" case tests from the
    // other side.
    EXPECT_EQ(index.fileSize(), index.offset() + 12);
    // dim 3: all three products go to lane 0, in column order.
    const auto scores = index.scores(std::vector<float>{1, 2, 4}).value();
    // The sums are 1.5 and 21. Every input is a power of two and exact as a half, so plain
    // equality is enough here.
    EXPECT_EQ(scores, (std::vector<float>{0.5f + 0.5f + 0.5f, 1 + 4 + 16}));
}

// Guards the Core killed by SIGBUS when the vector file was cut while mapped (a copy over it
// empties it first), between scans or while one read it: a file changed since it was opened, or
// before one block of a scan is read (others may be read already), gives no scores, and a page the
// file lost ends the scan, not the process. A file moved over the name counts too: the open one
// loses its name, which moves its change time.
TEST(VectorIndexTest, AFileChangedBeforeOrDuringAScanGivesNoScores) {
    KnowledgeFolder folder("kovari-npy");
    const auto file = folder / "v.npy";
    // Three blocks leave one before and one after block 1, where the change during a scan is made.
    constexpr std::int64_t rows = 3 * VectorIndex::blockRows;
    constexpr std::int64_t dim = 64;
    const auto halves = randomHalves(rows * dim, 5);
    const auto otherHalves = randomHalves(rows * dim, 6);
    const std::vector<float> query(dim, 0.25f);
    const auto writeOther = [&](const std::filesystem::path& to) {
        writeNpyHalves(to, rows, dim, otherHalves);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // With 1024 rows a block, a block takes 1024 * 64 * 2 = 131072 bytes, so cutting 4096 from the
    // end reaches only the last one.
    const Case cases[] = {
        {"emptied", [&] { std::filesystem::resize_file(file, 0); }},
        {"cut to its header", [&] { std::filesystem::resize_file(file, 128); }},
        {"cut in its last block",
         [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) - 4096); }},
        {"grown", [&] { std::ofstream(file, std::ios::app | std::ios::binary) << "more"; }},
        {"written over with other rows of the same size", [&] { writeOther(file); }},
        {"another file moved over it",
         [&] {
             writeOther(folder / "new.npy");
             std::filesystem::rename(folder / "new.npy", file);
         }},
    };
    for (const bool duringTheScan : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (duringTheScan ? " during the scan" : " before"));
            // Each round writes the original rows again, because the change of the round before
            // has damaged or replaced the file.
            writeNpyHalves(file, rows, dim, halves);
            // An old file, as a knowledge base's is: a write moves its time even where the clock
            // is coarse.
            std::filesystem::last_write_time(
                file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
            // Opened only after the time has been set back: setting it later would itself count as
            // a change to the open file.
            VectorIndex index(file);
            // These two checks show that the index works before the change, so the missing scores
            // below can only come from the change.
            ASSERT_TRUE(index.unchanged());
            ASSERT_TRUE(index.scores(query).has_value());
            if (!duringTheScan) c.change();
            // Starts as true when the change has already been made, which keeps the callback from
            // making it again. It is atomic because blocks may be scored on several threads.
            std::atomic<bool> changed{!duringTheScan};
            const auto scores = index.scores(query, [&](std::size_t block) {
                // exchange returns the old value, so the change is made once, by the call for
                // block 1 that still finds false.
                if (block == 1 && !changed.exchange(true)) c.change();
            });
            // Shows that the callback did reach block 1; otherwise a scan that never called it
            // would go unnoticed.
            EXPECT_TRUE(changed);
            EXPECT_EQ(scores, std::nullopt);
            EXPECT_FALSE(index.unchanged());
            EXPECT_EQ(index.scores(query), std::nullopt);  // and no later scan of it either
        }
    }
}

TEST(VectorIndexTest, ZeroRowsGiveNoScores) {
    KnowledgeFolder folder("kovari-npy");
    writeNpy(folder / "v.npy", 0, 8, {});
    VectorIndex index(folder / "v.npy");
    EXPECT_EQ(index.rows(), 0);
    // value() must succeed: an empty matrix gives an empty list, while std::nullopt stands for a
    // file that changed.
    EXPECT_TRUE(index.scores(std::vector<float>(8, 1.0f)).value().empty());
}

TEST(VectorIndexTest, BlocksInParallelEqualASequentialScan) {
    KnowledgeFolder folder("kovari-npy");
    // 10 columns are one group of eight and a tail of two; 16 and 1024 divide evenly and have no
    // tail.
    for (std::size_t dim : {10u, 16u, 1024u}) {
        // 1100 rows make blocks of 1024 and 76, so every width ends in a partly filled block.
        const std::size_t rows = dim == 1024 ? 1100 : 2500;  // 2500 rows: blocks 1024, 1024, 452
        const auto halves = randomHalves(rows * dim, static_cast<unsigned>(dim));
        const auto file = folder / ("v" + std::to_string(dim) + ".npy");
        writeNpyHalves(file, static_cast<std::int64_t>(rows), static_cast<std::int64_t>(dim),
                       halves, {.pad = dim != 10});  // an odd data offset for dim 10
        std::vector<float> query(dim);
        std::mt19937 random(3);
        for (auto& q : query) q = std::uniform_real_distribution<float>(-1, 1)(random);
        VectorIndex index(file);
        const auto expected = sequentialScores(halves, rows, dim, query);
        const auto actual = index.scores(query).value();
        ASSERT_EQ(actual.size(), rows);
        for (std::size_t r = 0; r < rows; ++r) {
            // Compared as bits, so that even 0.0 against -0.0 or a difference in the last place
            // fails.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(actual[r]),
                      std::bit_cast<std::uint32_t>(expected[r]))
                << "dim " << dim << " row " << r;
        }
    }
}

TEST(VectorIndexTest, VectorisedKernelMatchesPortableBitForBit) {
    const auto vectorised = kovari::dot::vectorised();
    if (vectorised == nullptr) GTEST_SKIP() << "this processor has no F16C";
    // 1 and 7 have only a tail, 13 has one group of eight and a tail of five, and 8, 64 and 1024
    // have whole groups only.
    for (std::size_t dim : {1u, 7u, 8u, 13u, 64u, 1024u}) {
        const std::size_t rows = 9;
        auto halves = randomHalves(rows * dim, 11);
        halves[0] = 0x0001;                                   // the smallest subnormal
        // At dim 1 this value is row 2; from dim 7 on it sits in row 0. The query is 0.75
        // throughout and all other values are finite, so that row's sum is infinity, not NaN.
        if (halves.size() > 2) halves[2] = 0x7C00;            // infinity
        std::vector<std::byte> bytes(1 + halves.size() * 2);  // misaligned on purpose
        // The halves are copied as bytes because a std::uint16_t pointer must not point to an odd
        // address.
        std::memcpy(bytes.data() + 1, halves.data(), halves.size() * 2);
        std::vector<float> query(dim, 0.75f);
        std::vector<float> a(rows), b(rows);
        kovari::dot::portable(bytes.data() + 1, dim, 0, rows, query.data(), a.data());
        vectorised(bytes.data() + 1, dim, 0, rows, query.data(), b.data());
        for (std::size_t r = 0; r < rows; ++r) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a[r]), std::bit_cast<std::uint32_t>(b[r]))
                << "dim " << dim << " row " << r;
        }
    }
}

TEST(VectorIndexTest, HalfToFloatIsExactForEveryValue) {
    // The counter is wider than the 16 bits it covers: a std::uint16_t would wrap from 0xFFFF to 0
    // and the loop would never end.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        const float value = kovari::halfToFloat(half);
        const unsigned exponent = (bits >> 10) & 0x1F, mantissa = bits & 0x3FF;
        const float sign = (bits & 0x8000) ? -1.0f : 1.0f;
        if (exponent == 0x1F) {
            // With the exponent bits all set, a zero mantissa means infinity and any other means
            // NaN. NaN equals nothing, itself included, so it is tested with isnan and skips the
            // comparison below.
            EXPECT_EQ(std::isnan(value), mantissa != 0) << bits;
            if (mantissa == 0) {
                EXPECT_EQ(value, sign * INFINITY);
            }
            continue;
        }
        // Subnormals are mantissa * 2^-24; the rest have an implied leading 1024. For 0x3C00 the
        // exponent is 15 and the mantissa 0, so 1024 * 2^-10 = 1. Each result is exact in a float,
        // so the cast rounds nothing.
        const double expected = exponent == 0 ? std::ldexp(mantissa, -24)
                                              : std::ldexp(1024 + mantissa, int(exponent) - 25);
        ASSERT_EQ(value, sign * static_cast<float>(expected)) << bits;
        // Needed for 0x8000: -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
        ASSERT_EQ(std::signbit(value), (bits & 0x8000) != 0) << bits;
    }
}

TEST(ScoringPoolTest, RunsEveryBlockOnceAndRethrows) {
    kovari::ScoringPool pool(3);
    // Atomic because different workers may count at once. The counts are read straight after run,
    // which therefore has to wait for all 100 blocks.
    std::vector<std::atomic<int>> seen(100);
    pool.run(100, [&](std::size_t b) { ++seen[b]; });
    for (auto& count : seen) EXPECT_EQ(count.load(), 1);
    // The exception is thrown inside block 4, possibly on a worker, and must come out of run on
    // the calling thread.
    EXPECT_THROW(pool.run(10,
                          [](std::size_t b) {
                              if (b == 4) throw std::runtime_error("block");
                          }),
                 std::runtime_error);
    // A pool without workers still finishes: the caller does the work.
    kovari::ScoringPool empty(0);
    // A plain int will do, since without workers only the calling thread adds to it.
    int total = 0;
    empty.run(5, [&](std::size_t) { ++total; });
    EXPECT_EQ(total, 5);
}

}  // namespace

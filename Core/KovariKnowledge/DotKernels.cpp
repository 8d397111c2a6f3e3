/*
 * Computes dot products between a float query and rows of a matrix packed as 16-bit floats,
 * writing one float per row. A portable loop and an AVX/F16C version do the same work;
 * vectorised() offers the second only after a processor check, and best() makes the choice once.
 * Both sum into eight lanes, put leftover columns in lane 0 and reduce in one fixed order, so a
 * change to the arithmetic of one must be made in the other. Results start at out[0] for row
 * begin, and end is exclusive.
 */
#include "KovariKnowledge/DotKernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// On other processors the name stays undefined, which #if reads as 0, so the vector code drops out
// and vectorised() returns null.
#define KOVARI_HAVE_F16C 1
#endif

#include <array>
#include <cstring>

#include "KovariKnowledge/Float16.hpp"

namespace kovari::dot {

namespace {

inline float element(const std::byte* row, std::size_t column) {
    std::uint16_t half;
    // The row is plain bytes with no promised alignment, so the value is copied out instead of
    // read through a cast pointer. Column 3 is at bytes 6 and 7.
    std::memcpy(&half, row + 2 * column, sizeof half);
    return halfToFloat(half);
}

// Float addition is not associative: another grouping could change the last bits, so both kernels
// reduce through this function.
inline float reduce(const float lane[8]) {
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
           ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

#if KOVARI_HAVE_F16C
// Four rows at a time so that the adds of independent rows overlap.
constexpr std::size_t rowsPerStep = 4;

// Enables the instructions for single functions, so the rest of the file still runs on older
// processors. Functions marked this way may run only after cpuHasF16c() returned true.
#define KOVARI_F16C __attribute__((target("avx,f16c")))

// CPUID asked directly (clang has no "f16c" feature test): the processor has AVX and F16C, and the
// system saves the AVX registers (OSXSAVE, and XCR0 holds the SSE and AVX states).
bool cpuHasF16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX) || !(ecx & bit_F16C)) return false;
    unsigned low = 0, high = 0;
    // xgetbv is an illegal instruction unless OSXSAVE is set, so the test above must come first.
    // ECX 0 selects XCR0, and 0x6 covers its bits 1 (SSE) and 2 (AVX).
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6) == 0x6;
}

// Reads 16 bytes, that is eight columns, so callers must stay below `wide`.
KOVARI_F16C inline __m256 loadHalves(const std::byte* at) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// The row's lanes plus its remaining columns in lane 0, reduced in the fixed order.
KOVARI_F16C inline float finishRow(__m256 accumulator, const std::byte* row, std::size_t wide,
                                   std::size_t dim, const float* query) {
    // _mm256_store_ps needs a 32-byte aligned address and may fault without it.
    alignas(32) float lane[8];
    _mm256_store_ps(lane, accumulator);
    for (std::size_t column = wide; column < dim; ++column) {
        lane[0] += element(row, column) * query[column];
    }
    return reduce(lane);
}

KOVARI_F16C void f16c(const std::byte* matrix, std::size_t dim, std::size_t begin, std::size_t end,
                      const float* query, float* out) {
    // The part of the row that fills whole vectors: dim 20 gives 16, and finishRow adds columns 16
    // to 19. Below 8 it is 0 and finishRow does all the work.
    const std::size_t wide = dim / 8 * 8;
    const std::size_t rowBytes = 2 * dim;
    std::size_t r = begin;
    // Written as an addition because end - rowsPerStep would wrap for fewer than four rows. For
    // rows 0 to 9 this loop takes 0-3 and 4-7, and the loop after it takes 8 and 9.
    for (; r + rowsPerStep <= end; r += rowsPerStep) {
        const std::byte* row0 = matrix + r * rowBytes;
        const std::byte* row1 = row0 + rowBytes;
        const std::byte* row2 = row1 + rowBytes;
        const std::byte* row3 = row2 + rowBytes;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::size_t column = 0; column < wide; column += 8) {
            const __m256 q = _mm256_loadu_ps(query + column);
            // Multiply and add round separately, as two operations. A fused multiply-add rounds
            // once and could give different last bits.
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(loadHalves(row0 + 2 * column), q));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(loadHalves(row1 + 2 * column), q));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(loadHalves(row2 + 2 * column), q));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(loadHalves(row3 + 2 * column), q));
        }
        out[r - begin] = finishRow(a0, row0, wide, dim, query);
        out[r - begin + 1] = finishRow(a1, row1, wide, dim, query);
        out[r - begin + 2] = finishRow(a2, row2, wide, dim, query);
        out[r - begin + 3] = finishRow(a3, row3, wide, dim, query);
    }
    for (; r < end; ++r) {
        const std::byte* row = matrix + r * rowBytes;
        __m256 a = _mm256_setzero_ps();
        for (std::size_t column = 0; column < wide; column += 8) {
            a = _mm256_add_ps(
                a, _mm256_mul_ps(loadHalves(row + 2 * column), _mm256_loadu_ps(query + column)));
        }
        out[r - begin] = finishRow(a, row, wide, dim, query);
    }
}
#endif

}  // namespace

void portable(const std::byte* matrix, std::size_t dim, std::size_t begin, std::size_t end,
              const float* query, float* out) {
    const std::size_t wide = dim / 8 * 8;
    for (std::size_t r = begin; r < end; ++r) {
        const std::byte* row = matrix + r * 2 * dim;
        float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t column = 0; column < wide; column += 8) {
            // Lane k sums columns k, k + 8, k + 16 and so on, exactly as one 256-bit accumulator
            // does in f16c.
            for (std::size_t k = 0; k < 8; ++k) {
                const float product = element(row, column + k) * query[column + k];
                lane[k] += product;
            }
        }
        for (std::size_t column = wide; column < dim; ++column) {
            const float product = element(row, column) * query[column];
            lane[0] += product;
        }
        out[r - begin] = reduce(lane);
    }
}

Kernel vectorised() {
#if KOVARI_HAVE_F16C
    // The processor is asked once; later calls reuse the answer.
    static const bool supported = cpuHasF16c();
    return supported ? &f16c : nullptr;
#else
    return nullptr;
#endif
}

Kernel best() {
    // Never null, since portable() is the fallback, so callers can use the result without a check.
    static const Kernel chosen = vectorised() != nullptr ? vectorised() : &portable;
    return chosen;
}

}  // namespace kovari::dot

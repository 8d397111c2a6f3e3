// DotKernels: float16-row × float32-query dot products in the fixed 8-lane summation order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovari::dot {

// Scores rows [begin, end) of a row-major float16 matrix starting at `matrix` (any alignment;
// little-endian elements) against `query` (`dim` floats), writing out[row - begin].
// Lane k sums the products of the columns k mod 8 over the first 8·⌊dim/8⌋ columns, the rest
// go one by one into lane 0, and a row's score is ((l0+l1)+(l2+l3)) + ((l4+l5)+(l6+l7)).
// Every kernel gives bit-identical results.
using Kernel = void (*)(const std::byte* matrix, std::size_t dim, std::size_t begin,
                        std::size_t end, const float* query, float* out);

void portable(const std::byte* matrix, std::size_t dim, std::size_t begin, std::size_t end,
              const float* query, float* out);

// The F16C/AVX kernel, or none when this processor lacks the instructions.
Kernel vectorised();

// The fastest kernel this processor runs.
Kernel best();

}  // namespace kovari::dot

// KnowledgeSynthetic: a large generated knowledge base (100,000 chunks × 1024 dimensions by
// default) for benchmarks: every domain and kind, realistic text lengths, unit-length float16
// vectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kovari::testing {

struct SyntheticKnowledge {
    std::int64_t chunks = 100000;
    std::int64_t dim = 1024;
    std::uint64_t seed = 20260101;

    // The folder the benchmarks use: $KOVARI_BENCH_KNOWLEDGE when set, else a folder named for
    // the parameters under the system temporary folder (kept between runs: building takes a while).
    std::filesystem::path defaultFolder() const;

    // Writes infra.sqlite and infra_vectors.f16.npy into `folder` unless a complete build with
    // the same parameters is already there (a stamp file records it). Returns `folder`.
    std::filesystem::path ensure(const std::filesystem::path& folder) const;

    // A unit-length query embedding of `dim` floats, reproducible from `seed`.
    std::vector<float> query(std::uint64_t seed) const;

    // A question in the style users ask, for the full-text lists.
    static std::string question();
};

// The words the synthetic chunks are made of (a few repeat).
const std::vector<const char*>& vocabulary();

}  // namespace kovari::testing

/*
 * Checks the tier picked from memory, optional graphics memory and the Mac flag, and the exact,
 * case-sensitive names tiers are read from.
 */
#include <gtest/gtest.h>

#include "KovariEngine/ModelTier.hpp"

namespace kovari {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(ModelTier, RecommendsByMemoryAndGraphicsMemory) {
    struct Case {
        std::uint64_t memory;
        std::optional<std::uint64_t> gpu;
        bool isMac;
        ModelTier::Value expected;
    };
    // Each threshold is tried at its value and one byte below: 31 GiB of memory alone, or 15 GiB
    // of graphics memory beside 16 GiB. On a Mac, 24 GiB of graphics memory does not lift 16 GiB
    // to standard.
    const Case cases[] = {
        {31 * gib, std::nullopt, false, ModelTier::standard},
        {31 * gib - 1, std::nullopt, false, ModelTier::light},
        {16 * gib, 15 * gib, false, ModelTier::standard},
        {16 * gib, 15 * gib - 1, false, ModelTier::light},
        {16 * gib, 24 * gib, true, ModelTier::light},
        {31 * gib, std::nullopt, true, ModelTier::standard},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelTier::recommended(c.memory, c.gpu, c.isMac).value(), c.expected) << c.memory;
    }
}

TEST(ModelTier, RawValuesAreExact) {
    EXPECT_EQ(ModelTier(ModelTier::standard).rawValue(), "gemma-4-26B-A4B-it");
    EXPECT_EQ(ModelTier::from("gemma-4-E4B-it")->value(), ModelTier::light);
    EXPECT_FALSE(ModelTier::from("gemma-4-e4b-it"));
    EXPECT_NO_THROW(ModelTier::forThisPC(std::nullopt));
}

}  // namespace
}  // namespace kovari

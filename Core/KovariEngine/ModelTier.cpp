/*
 * Maps model tiers to and from their raw names and picks one from memory sizes in bytes, with
 * forThisPC measuring the machine and leaving the choice to recommended.
 */
#include "KovariEngine/ModelTier.hpp"

#include <unistd.h>

namespace kovari {

namespace {
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
// A machine with 32 GiB installed still passes when the system reports slightly less.
constexpr std::uint64_t memoryThreshold = 31 * gib;
constexpr std::uint64_t gpuThreshold = 15 * gib;
}  // namespace

std::optional<ModelTier> ModelTier::from(std::string_view rawValue) {
    for (const auto tier : allCases) {
        // Comparing against rawValue() keeps the names in one place, so parsing cannot drift from
        // printing.
        if (ModelTier(tier).rawValue() == rawValue) {
            return ModelTier(tier);
        }
    }
    return std::nullopt;
}

std::string_view ModelTier::rawValue() const {
    return value_ == standard ? "gemma-4-26B-A4B-it" : "gemma-4-E4B-it";
}

ModelTier ModelTier::recommended(std::uint64_t memory, std::optional<std::uint64_t> gpuMemory,
                                 bool isMac) {
    if (memory >= memoryThreshold) {
        return standard;
    }
    if (isMac) {
        return light;
    }
    // Unknown graphics memory counts as too little.
    return gpuMemory && *gpuMemory >= gpuThreshold ? standard : light;
}

ModelTier ModelTier::forThisPC(std::optional<std::uint64_t> gpuMemory) {
    const auto pages = sysconf(_SC_PHYS_PAGES);
    const auto pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure; memory then becomes 0, so graphics memory alone decides.
    const std::uint64_t memory =
        pages > 0 && pageSize > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
            : 0;
    return recommended(memory, gpuMemory, false);
}

}  // namespace kovari

// ModelTier: the two text-model sizes the Core knows, and the one recommended for a machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kovari {

class ModelTier {
public:
    enum Value { standard, light };

    constexpr ModelTier(Value value) : value_(value) {}
    // Exact, case-sensitive raw value; none for any other text.
    static std::optional<ModelTier> from(std::string_view rawValue);
    static constexpr std::array<Value, 2> allCases{standard, light};

    std::string_view rawValue() const;
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }

    // standard from 31 GiB of memory, or (not on a Mac) from 15 GiB of graphics memory.
    static ModelTier recommended(std::uint64_t memory, std::optional<std::uint64_t> gpuMemory,
                                 bool isMac);
    // recommended() with this machine's physical memory.
    static ModelTier forThisPC(std::optional<std::uint64_t> gpuMemory);

private:
    Value value_;
};

}  // namespace kovari

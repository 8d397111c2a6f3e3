// The first-run system check: which answer model suits this machine, why, and whether it fits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "models/Catalog.hpp"
#include "models/HardwareProbe.hpp"

namespace kovari::shell {

// Added to every disk need for the knowledge base's growth and temporary files.
inline constexpr std::uint64_t kDiskMarginBytes = 2'000'000'000;

struct Recommendation {
    std::string tier;  // "default", "light" or "" when even the light model does not fit
    std::string reason;
    std::uint64_t needBytes = 0;
    bool diskOk = false;
    bool operator==(const Recommendation&) const = default;
};

struct SystemSpec {
    PcSpec spec;
    Recommendation recommendation;
    bool operator==(const SystemSpec&) const = default;
};

// Whole gigabytes (10^9 bytes), rounded half away from zero: "9 GB".
std::string gb_text(std::uint64_t bytes);

// The rule over a probed machine and the catalog's needs.
Recommendation recommend(const PcSpec& spec, const std::vector<Item>& items);

// Probes the machine for the models folder and recommends. Blocking: runs on a worker thread.
SystemSpec build_system_spec(const std::filesystem::path& modelsDir, const Catalog& catalog);

// {"spec":{...},"recommendation":{...}} with the keys in declaration order, compact.
std::string system_spec_json(const SystemSpec& spec);

}  // namespace kovari::shell

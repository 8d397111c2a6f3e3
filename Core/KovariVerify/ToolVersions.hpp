// ToolVersions: the one-line "Name x.y.z" text per check label, probed once per process.
#pragma once

#include <optional>
#include <string>

#include "KovariVerify/ToolSetup.hpp"

namespace kovari::ToolVersions {

// The version text of the tool behind the check label, or none when the label has no probe or
// the tool is not installed. Thread-safe: one lock guards the cache and is never held during a
// probe; concurrent probes of one label both run and the last store wins.
std::optional<std::string> describe(const std::string& label, const ToolSetup& setup);
// Empties the cache.
void reset();

}  // namespace kovari::ToolVersions

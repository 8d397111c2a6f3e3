// ToolOutcome: what one verification tool's check gave, as the checks and the help reader share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovari {

// The result of one verification tool check.
struct ToolOutcome {
    bool ok = false;
    std::string message;
    std::optional<std::string> unavailable;  // why the check could not really run (Korean)
    std::int64_t errors = 0;  // the tool's own count of errors when it gives one, else 0
    // The inputs (block texts) that hold the problems, when the tool says which; empty: all.
    std::vector<std::string> failing = {};
    // Inputs the tool could not judge while it judged the others (a schema missing for them).
    struct Unjudged {
        std::string text;
        std::string what;    // what was not checked, for the verdict ("Kustomization")
        std::string reason;  // why (Korean)
        bool operator==(const Unjudged&) const = default;
    };
    std::vector<Unjudged> unjudged = {};
    bool operator==(const ToolOutcome&) const = default;
};

}  // namespace kovari

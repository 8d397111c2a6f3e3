// VersionReads: the version texts of the tools an answer's checks run, read while the checks run.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariKit/Parallel.hpp"
#include "KovariVerify/SideBySide.hpp"
#include "KovariVerify/ToolSetup.hpp"

namespace kovari {

// Each read (ToolVersions, once per process) on a thread of its own, holding one of `slots` when
// given, and ended by `stop`. A version read of a tool whose check fails is still true of the tool,
// so reads start with the checks and the passed step waits only for what is left of those it names.
// Reads never waited for are stopped at the end (and cache nothing). Used by one thread.
class VersionReads {
public:
    VersionReads(const std::vector<std::string>& labels, const ToolSetup& setup,
                 std::stop_token stop, SideBySide::Slots* slots);
    VersionReads(const VersionReads&) = delete;
    VersionReads& operator=(const VersionReads&) = delete;

    // The texts of these labels in their order: the started reads waited for, the others read
    // now side by side. Throws Cancelled once the stop is requested.
    std::vector<std::optional<std::string>> texts(const std::vector<std::string>& labels);

private:
    // One read, holding a slot while it runs.
    static std::optional<std::string> read(const std::string& label, const ToolSetup& setup,
                                           std::stop_token stop, SideBySide::Slots* slots);

    using Read = parallel::Aside<std::optional<std::string>>;

    ToolSetup setup_;
    std::stop_token stop_;
    SideBySide::Slots* slots_;
    std::deque<Read> started_;  // never moved: each read's thread refers to its own
    std::map<std::string, Read*> byLabel_;
    std::map<std::string, std::optional<std::string>> done_;
};

}  // namespace kovari

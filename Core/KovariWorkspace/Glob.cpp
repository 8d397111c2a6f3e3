// The glob tool: files of the walk whose path matches a pattern, newest first.
#include <sys/stat.h>

#include <algorithm>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace kovari::workspace {

std::chrono::system_clock::time_point WorkspaceTools::modified(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::chrono::system_clock::time_point::min();
    auto since =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

ToolOutcome WorkspaceTools::glob(const std::string& pattern,
                                 const std::optional<std::string>& path) const {
    auto starts = startLocations(path);
    if (std::holds_alternative<Workspace::Failure>(starts)) {
        return refused(std::get<Workspace::Failure>(starts),
                       traceOutcome("찾기 " + traceEcho(pattern), "거절"));
    }
    PathPattern matcher(pattern.rfind('/', 0) == 0 ? pattern.substr(1) : pattern);
    std::optional<PathPattern> loose;
    if (pattern.find('/') == std::string::npos) loose.emplace("**/" + pattern);
    // Without "/" and "**" the pattern matches one component only, so where it matches the whole
    // relative path, "**/" + pattern does too: one test of the path is enough.
    const bool looseCovers = loose && pattern.find("**") == std::string::npos;

    struct Found {
        std::string shown;
        std::chrono::system_clock::time_point time;
    };
    std::vector<Found> found;
    std::int64_t visited = 0;
    const std::int64_t walkLimit = clampLimit(limits_.walkFiles);
    const auto until = deadline();
    bool late = false;
    auto visit = [&](const Workspace::Location& file) {
        ++visited;
        std::string shown = workspace_.display(file);
        const bool matched = looseCovers ? loose->matches(file.relative)
                                         : matcher.matches(file.relative) ||
                                               (loose && loose->matches(file.relative));
        if (matched || (shown != file.relative && matcher.matches(shown))) {
            found.push_back({shown, modified(file.path)});
        }
        // Hostile patterns can take milliseconds a name; the whole call has a deadline.
        if (std::chrono::steady_clock::now() > until || stopped()) {
            late = true;
            return false;
        }
        return visited < walkLimit;
    };
    for (const auto& start : std::get<std::vector<Workspace::Location>>(starts)) {
        if (late) break;
        walk(start, visit, until);
    }
    // The walk also ends at a folder reached after the deadline, without asking the visitor.
    if (std::chrono::steady_clock::now() > until || stopped()) late = true;
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.time > b.time; });

    const std::size_t cap = static_cast<std::size_t>(clampLimit(limits_.globResults));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < found.size() && i < cap; ++i) lines.push_back(found[i].shown);
    if (found.size() > cap) {
        lines.push_back("\xE2\x80\xA6 " + std::to_string(found.size() - cap) +
                        " more; narrow the pattern");
    }
    if (visited >= walkLimit)
        lines.push_back("(stopped after " + std::to_string(walkLimit) + " files)");
    if (late) lines.push_back("(stopped: the search took too long)");
    std::string text = joined(lines, "\n");
    if (lines.empty()) text = "No files match " + pattern + ".";
    return ToolOutcome{
        text, "찾기 " + traceEcho(pattern) + " (" + std::to_string(found.size()) + "개)", false};
}

}  // namespace kovari::workspace

// The list_dir tool: one folder, one entry a line, with markers, within the listing cap.
#include <algorithm>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"
#include "System/Utf8.hpp"

namespace kovari::workspace {

// Each early return pairs a text with a trace line and sets the last field to true; only a
// finished listing sets it to false. The path is resolved before anything is read, so a refused
// one never reaches `children`.
ToolOutcome WorkspaceTools::listDir(const std::string& path) const {
    auto result = workspace_.resolve(path);
    if (!resolved(result)) {
        return refused(std::get<Workspace::Failure>(result),
                       traceOutcome("목록 " + traceEcho(path), "거절"));
    }
    const auto& location = std::get<Workspace::Location>(result);
    std::string shown = workspace_.display(location);
    if (!location.isDirectory) {
        return ToolOutcome{shown + " is a file, not a folder. Use read_file.",
                           traceOutcome("목록 " + shown, "파일"), true};
    }
    auto listed = children(location);
    if (!listed) {
        return ToolOutcome{"Error: could not read " + shown + ".",
                           traceOutcome("목록 " + shown, "실패"), true};
    }
    std::vector<Entry> entries = std::move(*listed);
    IgnoreStack stack = ignoreStack(location);
    {
        // A collator is costly to make and unsafe to share while configured: one per call.
        NaturalOrder order;
        // Stable, so names that the order holds equal keep the sequence in which `children` gave
        // them.
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            return order.less(a.name, b.name);
        });
    }
    std::size_t cap = static_cast<std::size_t>(clampLimit(limits_.listEntries));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < entries.size() && i < cap; ++i) {
        const Entry& entry = entries[i];
        // The rules get the raw name under the root-relative path, and only the shown line goes
        // through `lossyUtf8`. At the root the prefix is left out, since "/name" would be another
        // path.
        std::string rel =
            location.relative.empty() ? entry.name : location.relative + "/" + entry.name;
        std::string line = sys::lossyUtf8(entry.name);
        if (entry.isDirectory) line += "/";
        // One marker at most, in this order: a locked link that is also gitignored shows only
        // "(locked)".
        if (workspace_.locks(location.root, rel)) {
            line += "  (locked)";
        } else if (stack.ignores(rel, entry.isDirectory)) {
            line += "  (gitignored)";
        } else if (entry.isSymlink) {
            line += "  (link)";
        }
        lines.push_back(std::move(line));
    }
    // With 250 entries and a cap of 200 this adds "50 more not shown"; the trace below still
    // counts all 250.
    if (entries.size() > cap) {
        lines.push_back("\xE2\x80\xA6 " + std::to_string(entries.size() - cap) + " more not shown");
    }
    std::string body = joined(lines, "\n");
    if (lines.empty()) body = "(empty folder)";
    return ToolOutcome{shown + "/\n" + body,
                       "목록 " + shown + " (" + std::to_string(entries.size()) + "개)", false};
}

}  // namespace kovari::workspace

// The read-only workspace tools (list_dir, read_file, glob, grep), their outcomes and limits, and
// the walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KovariKit/ToolDefinition.hpp"
#include "KovariWorkspace/PathRules.hpp"
#include "KovariWorkspace/Workspace.hpp"

namespace kovari::workspace {

// The result of one tool call: English text for the model, a Korean trace line for the user.
struct ToolOutcome {
    std::string text;
    std::string trace;
    bool failed = false;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// The caps of the tools. A negative value counts as 0 wherever it is used.
struct WorkspaceLimits {
    std::int64_t readCharacters = 12000;
    std::int64_t lineCharacters = 400;
    std::int64_t listEntries = 200;
    std::int64_t globResults = 100;
    std::int64_t grepLines = 200;
    std::int64_t grepFiles = 100;
    std::int64_t grepFileBytes = 2000000;
    std::int64_t walkFiles = 50000;
};

// One workspace bound to one set of limits. A value: copies are independent and several threads may
// run tools on one instance at once (the tools keep no state and take no locks).
class WorkspaceTools {
public:
    struct Entry {
        std::string name;
        bool isDirectory = false;
        bool isSymlink = false;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // A file the walk offers, and how to open it without a path lookup: `name` in the open
    // folder `folder`, whose place the walk has checked (both valid during the visit only). For a
    // file that is itself the start, `folder` is AT_FDCWD and `name` its whole path, which was
    // not checked since it was resolved.
    struct WalkedFile : Workspace::Location {
        int folder = -1;
        const char* name = "";
    };
    using Visitor = std::function<bool(const WalkedFile&)>;

    // Folders one walk may enter before it gives up (a guard against endless trees).
    static constexpr std::int64_t walkFolders = 200000;

    WorkspaceTools(Workspace workspace, WorkspaceLimits limits);

    const Workspace& workspace() const { return workspace_; }
    const WorkspaceLimits& limits() const { return limits_; }

    // The answer's cancellation, looked at once per folder of a walk.
    WorkspaceTools withStop(std::stop_token stop) const;
    // How long one glob or grep call may search before it ends with what it has.
    WorkspaceTools withCallTime(std::chrono::milliseconds time) const;

    ToolOutcome refused(const Workspace::Failure& failure, const std::string& trace) const;
    ToolOutcome refused(const std::exception& error, const std::string& trace) const;

    // The walk.
    std::vector<Entry> children(const std::string& path) const;
    // The entries of a resolved folder, opened as the walk opens it (no link followed, its real
    // path checked again); nothing when it cannot be opened so.
    std::optional<std::vector<Entry>> children(const Workspace::Location& location) const;
    IgnoreStack ignoreStack(const Workspace::Location& location) const;
    static Workspace::Location parentOf(const Workspace::Location& location);
    void walk(const Workspace::Location& start, const Visitor& visit) const;
    std::variant<std::vector<Workspace::Location>, Workspace::Failure> startLocations(
        const std::optional<std::string>& path) const;

    // The four tools as a tool-calling model sees them (built once, shared by every tool set).
    static const std::vector<ToolDefinition>& definitions();
    // Runs one call by its exact name, with defaults filled in; never throws.
    ToolOutcome run(const ToolInvocation& call) const;

    // The tools.
    ToolOutcome listDir(const std::string& path) const;
    ToolOutcome readFile(const std::string& path, std::optional<std::int64_t> offset,
                         std::optional<std::int64_t> limit) const;
    ToolOutcome glob(const std::string& pattern, const std::optional<std::string>& path) const;
    ToolOutcome grep(const std::string& pattern, const std::optional<std::string>& path,
                     const std::optional<std::string>& glob, const std::string& mode,
                     bool ignoreCase) const;

    static bool looksBinary(std::string_view data);
    // Whether a whole file's bytes are text the tools show: not binary and UTF-8.
    static bool isText(std::string_view data);
    std::string cut(std::string_view line) const;
    static std::chrono::system_clock::time_point modified(const std::string& path);
    // The whole text of a regular file of at most `maxBytes` bytes that is UTF-8 and not binary.
    static std::optional<std::string> readText(const std::string& path, std::int64_t maxBytes);

    // The walk with the deadline of a whole tool call: it ends at the first folder reached after
    // it.
    void walk(const Workspace::Location& start, const Visitor& visit,
              std::chrono::steady_clock::time_point until) const;
    // When a glob or grep call that starts now must end.
    std::chrono::steady_clock::time_point deadline() const;
    bool stopped() const { return stop_.stop_requested(); }

private:
    static ToolOutcome missing(const std::string& name, const std::string& tool);

    Workspace workspace_;
    WorkspaceLimits limits_;
    std::stop_token stop_;
    std::chrono::milliseconds callTime_{std::chrono::seconds(30)};
};

// A limit as a count: negative values become 0.
inline std::int64_t clampLimit(std::int64_t value) {
    return value < 0 ? 0 : value;
}

}  // namespace kovari::workspace

// The walk of the workspace tools: folder entries, ignore stacks, the depth-first walk, start
// locations.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/SafeFile.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::workspace {

namespace {

// A .gitignore longer than this is read up to its last whole line within the cap.
constexpr std::size_t ignoreFileBytes = 1 << 20;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// A folder's entry stream; it owns the descriptor it was opened on.
struct FolderStreamClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using FolderStream = std::unique_ptr<DIR, FolderStreamClose>;

// A stream over the open folder `fd`, which stays open for the caller: the stream reads through a
// copy of it, made close-on-exec like every descriptor of ours, so that a program started meanwhile
// inherits none.
FolderStream streamOf(int fd) {
    sys::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return nullptr;
    FolderStream dir(::fdopendir(copy.get()));
    // From here the stream owns the copy and closes it with itself.
    if (dir) (void)copy.release();
    return dir;
}

std::vector<WorkspaceTools::Entry> listFolder(int fd) {
    std::vector<WorkspaceTools::Entry> entries;
    const FolderStream dir = streamOf(fd);
    if (!dir) return entries;
    while (dirent* item = ::readdir(dir.get())) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        WorkspaceTools::Entry entry{name, false, false};
        // The entry's own type comes with it on most file systems; only a link (whose target
        // decides whether it shows as a folder) or an unknown type costs a look.
        if (item->d_type == DT_DIR) {
            entry.isDirectory = true;
        } else if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.isSymlink = S_ISLNK(st.st_mode);
            }
            if (::fstatat(fd, name.c_str(), &st, 0) == 0) entry.isDirectory = S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The rules of a folder's .gitignore (opened without following a link), or nothing.
std::optional<IgnoreRules> readIgnoreFile(std::optional<std::string> text, const std::string& base,
                                          bool cut) {
    if (!text) return std::nullopt;
    if (cut) {
        std::size_t end = text->find_last_of('\n');
        text->resize(end == std::string::npos ? 0 : end);
    }
    if (!sys::isValidUtf8(*text)) return std::nullopt;
    return IgnoreRules(*text, base);
}

std::string joinRelative(const std::string& rel, const std::string& name) {
    return rel.empty() ? name : rel + "/" + name;
}

void sortForWalk(std::vector<WorkspaceTools::Entry>& entries) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(nfcKey(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WorkspaceTools::Entry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

// A resolved folder opened without following a link, or nothing when it cannot be opened or is no
// longer where it was resolved: it may have been swapped for a link since, into a locked folder or
// out of the workspace.
sys::UniqueFd openInside(const Workspace& workspace, const Workspace::Location& location) {
    sys::UniqueFd folder(::open(location.path.c_str(), folderFlags));
    if (!folder) return folder;
    auto real = SafeFile::realPathOf(folder.get());
    if (!real || !workspace.stillInside(*real, location.root)) return sys::UniqueFd();
    return folder;
}

// A child folder opened from its open parent without following a link, or nothing. Its place is
// checked once here, so that the files read from it need no check of their own: found where the
// walk expects it, or, when a folder above was moved since it was entered, still inside the root
// and not locked there.
sys::UniqueFd openChild(const Workspace& workspace, int parent, const std::string& name,
                        const std::string& expected, const Workspace::Root& root) {
    sys::UniqueFd folder(::openat(parent, name.c_str(), folderFlags));
    if (!folder) return folder;
    auto real = SafeFile::realPathOf(folder.get());
    if (!real || (*real != expected && !workspace.stillInside(*real, root))) return sys::UniqueFd();
    return folder;
}

struct Frame {
    sys::UniqueFd folder;
    std::string dir;
    std::string rel;
    IgnoreStack stack;
    std::vector<WorkspaceTools::Entry> entries;
    std::size_t next = 0;
};

}  // namespace

WorkspaceTools::WorkspaceTools(Workspace workspace, WorkspaceLimits limits)
    : workspace_(std::move(workspace)), limits_(limits) {}

WorkspaceTools WorkspaceTools::withStop(std::stop_token stop) const {
    WorkspaceTools copy = *this;
    copy.stop_ = std::move(stop);
    return copy;
}

WorkspaceTools WorkspaceTools::withCallTime(std::chrono::milliseconds time) const {
    WorkspaceTools copy = *this;
    copy.callTime_ = time;
    return copy;
}

std::chrono::steady_clock::time_point WorkspaceTools::deadline() const {
    return std::chrono::steady_clock::now() + callTime_;
}

ToolOutcome WorkspaceTools::refused(const Workspace::Failure& failure,
                                    const std::string& trace) const {
    return ToolOutcome{"Error: " + failure.description(), trace, true};
}

ToolOutcome WorkspaceTools::refused(const std::exception& error, const std::string& trace) const {
    return ToolOutcome{"Error: " + std::string(error.what()), trace, true};
}

std::vector<WorkspaceTools::Entry> WorkspaceTools::children(const std::string& path) const {
    const sys::UniqueFd folder(::open(path.c_str(), folderFlags));
    if (!folder) return {};
    return listFolder(folder.get());
}

std::optional<std::vector<WorkspaceTools::Entry>> WorkspaceTools::children(
    const Workspace::Location& location) const {
    const sys::UniqueFd folder = openInside(workspace_, location);
    if (!folder) return std::nullopt;
    return listFolder(folder.get());
}

IgnoreStack WorkspaceTools::ignoreStack(const Workspace::Location& location) const {
    IgnoreStack stack;
    if (!location.root.isDirectory) return stack;
    std::string dir = location.root.path == "/" ? "" : location.root.path;
    std::string rel;
    std::vector<std::string> parts = pathComponents(location.relative);
    for (std::size_t i = 0; i <= parts.size(); ++i) {
        bool cut = false;
        auto text = readCapped(dir + "/.gitignore", ignoreFileBytes, &cut);
        if (auto rules = readIgnoreFile(std::move(text), rel, cut)) stack = stack.adding(*rules);
        if (i < parts.size()) {
            dir += "/" + parts[i];
            rel = joinRelative(rel, parts[i]);
        }
    }
    return stack;
}

Workspace::Location WorkspaceTools::parentOf(const Workspace::Location& location) {
    auto strip = [](const std::string& text) {
        std::size_t slash = text.rfind('/');
        return slash == std::string::npos ? std::string() : text.substr(0, slash);
    };
    return Workspace::Location{location.root, strip(location.path), strip(location.relative), true};
}

void WorkspaceTools::walk(const Workspace::Location& start, const Visitor& visit) const {
    walk(start, visit, deadline());
}

void WorkspaceTools::walk(const Workspace::Location& start, const Visitor& visit,
                          std::chrono::steady_clock::time_point until) const {
    if (!start.isDirectory) {
        // A file start passes no ignore test, but a locked file is never offered.
        if (!workspace_.locks(start.root, start.relative)) {
            visit(WalkedFile{start, AT_FDCWD, start.path.c_str()});
        }
        return;
    }
    IgnoreStack initial = start.relative.empty() ? IgnoreStack() : ignoreStack(parentOf(start));
    std::int64_t folders = 0;
    std::vector<Frame> frames;

    // Enters a folder: reads its .gitignore and its sorted entries. False when the walk must end.
    auto enter = [&](sys::UniqueFd folder, std::string dir, std::string rel,
                     const IgnoreStack& above) {
        if (stopped() || std::chrono::steady_clock::now() > until || ++folders > walkFolders) {
            return false;
        }
        Frame frame;
        frame.stack = above;
        if (folder) {
            bool cut = false;
            auto text = readCappedAt(folder.get(), ".gitignore", ignoreFileBytes, &cut);
            if (auto rules = readIgnoreFile(std::move(text), rel, cut)) {
                frame.stack = above.adding(*rules);
            }
            frame.entries = listFolder(folder.get());
            sortForWalk(frame.entries);
        }
        frame.folder = std::move(folder);
        frame.dir = std::move(dir);
        frame.rel = std::move(rel);
        frames.push_back(std::move(frame));
        return true;
    };

    sys::UniqueFd first = openInside(workspace_, start);
    if (!first) return;
    if (!enter(std::move(first), start.path == "/" ? "" : start.path, start.relative, initial)) {
        return;
    }
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next >= frame.entries.size()) {
            frames.pop_back();
            continue;
        }
        const Entry& entry = frame.entries[frame.next++];
        if (entry.isSymlink) continue;
        // A name that is not UTF-8 cannot be named back by the model, and must not reach its texts.
        if (!sys::isValidUtf8(entry.name)) continue;
        std::string rel = joinRelative(frame.rel, entry.name);
        if (workspace_.deny().deniesName(entry.name) ||
            workspace_.deny().deniesPath(start.root.path.substr(1) +
                                         (start.root.path == "/" ? "" : "/") + rel)) {
            continue;
        }
        if (frame.stack.ignores(rel, entry.isDirectory)) continue;
        std::string full = frame.dir + "/" + entry.name;
        if (entry.isDirectory) {
            sys::UniqueFd child =
                openChild(workspace_, frame.folder.get(), entry.name, full, start.root);
            IgnoreStack stack = frame.stack;
            if (!enter(std::move(child), std::move(full), std::move(rel), stack)) return;
            continue;
        }
        if (!visit(WalkedFile{{start.root, std::move(full), std::move(rel), false},
                              frame.folder.get(),
                              entry.name.c_str()})) {
            return;
        }
    }
}

std::variant<std::vector<Workspace::Location>, Workspace::Failure> WorkspaceTools::startLocations(
    const std::optional<std::string>& path) const {
    const auto& roots = workspace_.roots();
    if (path && !path->empty() && (*path != "." || roots.size() == 1)) {
        auto result = workspace_.resolve(*path);
        if (!resolved(result)) return std::get<Workspace::Failure>(result);
        return std::vector<Workspace::Location>{std::get<Workspace::Location>(result)};
    }
    if (roots.empty()) return Workspace::Failure::empty();
    std::vector<Workspace::Location> starts;
    for (const auto& root : roots) {
        // A root that is itself secret-looking (an added .env, an added ~/.ssh) is never searched.
        if (workspace_.locks(root, "")) continue;
        starts.push_back(Workspace::Location{root, root.path, "", root.isDirectory});
    }
    return starts;
}

}  // namespace kovari::workspace

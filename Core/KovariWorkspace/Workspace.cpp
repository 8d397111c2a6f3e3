/*
 * Turns the added paths into labelled roots and decides whether a path text names something inside
 * one of them. The constructor canonicalises its entries once; resolve then builds candidate paths
 * from the text and passes them to locate, which checks existence, canonicalises, checks
 * containment and last applies the deny rules. Containment is a plain text comparison, so both
 * sides must have gone through canonical first. Roots and rules are only read after construction,
 * while the file system is asked again on each call, so an answer holds only for that moment.
 */
#include "KovariWorkspace/Workspace.hpp"
#include "KovariKit/Text.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <deque>
#include <map>

#include "KovariWorkspace/WorkspaceText.hpp"
#include "System/Environment.hpp"

namespace kovari::workspace {

namespace {

constexpr int maxLinks = 40;  // as the kernel allows in one path

// A deque, because canonical takes components off the front and puts a link's target back there.
std::deque<std::string> split(std::string_view path) {
    auto parts = pathComponents(path);
    return std::deque<std::string>(parts.begin(), parts.end());
}

std::string join(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out;
}

// Tidies a relative text: "." dropped, ".." removes the component before it where there is one.
std::string tidyRelative(std::string_view path) {
    std::vector<std::string> out;
    for (auto& part : split(path)) {
        if (part == ".") continue;
        // A ".." with nothing left to remove is kept: "a/../../b" becomes "../b".
        if (part == ".." && !out.empty() && out.back() != "..") {
            out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    std::string text;
    for (const auto& p : out) text += (text.empty() ? "" : "/") + p;
    return text;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The two digit checks also keep std::stoi from throwing. A "%" without two hex digits
        // after it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            // The decoded text is not decoded again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The path of a file URL ("file:///x", "file://localhost/x"), or the text itself.
std::string urlPath(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (url.rfind(scheme, 0) != 0) return url;
    std::string_view rest = std::string_view(url).substr(scheme.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return "/";
    return percentDecode(rest.substr(slash));
}

std::string lastComponent(const std::string& path) {
    if (path == "/") return "/";
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link whose target is gone counts as missing. On failure isDirectory is
// left untouched.
bool existsFollowing(const std::string& path, bool* isDirectory = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

// The system cuts a path at its first NUL, so a path holding one would be tested as one name and
// opened as another (".ssh\0x" opens ".ssh"): no such path names anything.
bool hasNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// The closing slash makes a prefix match end at a component boundary; "/" already has it and must
// not become "//".
std::string rootPrefix(std::string_view root) {
    return root == "/" ? std::string("/") : std::string(root) + "/";
}

}  // namespace

std::string Workspace::Failure::description() const {
    switch (kind) {
        case Kind::notFound:
            return "Not found: " + path;
        case Kind::outside:
            return "Outside the added folders, so KOVARI cannot read it: " + path;
        case Kind::denied:
            return "Locked (a secret-looking file), so KOVARI does not read it: " + path;
        case Kind::empty:
            break;
    }
    return "No folder or file has been added.";
}

std::string Workspace::canonical(std::string_view path) {
    std::string text(path);
    // Only "~" and "~/..." are expanded. "~name/x" counts as a relative text and is tidied below.
    if (text == "~" || text.rfind("~/", 0) == 0)
        text = sys::homeFolder().value_or("").string() + text.substr(1);
    if (text.empty() || text.front() != '/') return tidyRelative(text);

    // Resolve physically, one component at a time, as the kernel does; once a component is missing
    // the rest is only tidied.
    std::vector<std::string> resolvedParts;
    std::deque<std::string> pending = split(text);
    bool missing = false;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // Links before this point are already replaced by their targets, so this removes the
            // physical parent: with /a/l linking to /b/c, "/a/l/.." gives "/b". At the top, ".."
            // stays at "/".
            if (!resolvedParts.empty()) resolvedParts.pop_back();
            continue;
        }
        resolvedParts.push_back(part);
        // The flag is never cleared, so later components are added or removed without asking the
        // file system, and a link among them stays unresolved.
        if (missing) continue;
        std::string current = join(resolvedParts);
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        // Counted over the whole path, so links that point at each other end here instead of
        // looping forever; the link reached then stays as an ordinary component.
        if (++links > maxLinks) {
            missing = true;
            continue;
        }
        char buffer[PATH_MAX + 1];
        ssize_t n = ::readlink(current.c_str(), buffer, PATH_MAX);
        if (n < 0) {
            missing = true;
            continue;
        }
        // readlink writes no closing NUL, so the length must come from its result.
        std::string target(buffer, static_cast<std::size_t>(n));
        // The target replaces the link's own name. A relative target continues from the folder
        // holding the link, an absolute one starts again at the top.
        resolvedParts.pop_back();
        if (!target.empty() && target.front() == '/') resolvedParts.clear();
        auto targetParts = split(target);
        // The target goes before the remaining components because it may hold links or ".."
        // itself. With /a/l linking to "../b", "/a/l/x" leaves "..", "b", "x" to do after "/a" and
        // ends as "/b/x".
        pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
    }
    return join(resolvedParts);
}

bool Workspace::contains(std::string_view root, std::string_view path) {
    if (path == root) return true;
    std::string prefix = rootPrefix(root);
    // Compared with the slash included, so "/a/bc" is not inside "/a/b".
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
}

Workspace::Workspace(const std::vector<std::string>& urls, DenyRules deny)
    : deny_(std::move(deny)) {
    std::map<std::string, int> counts;
    for (const auto& url : urls) {
        const std::string local = urlPath(url);  // "%00" decodes to a NUL
        if (hasNul(local)) continue;
        std::string path = canonical(local);
        bool isDirectory = false;
        if (path.empty() || path.front() != '/' || !existsFollowing(path, &isDirectory)) continue;
        bool repeated = false;
        // Compared in canonical form, so a folder and a link to it make one root. This comes
        // before the counting, so a dropped entry uses up no label number.
        for (const auto& root : roots_) repeated = repeated || root.path == path;
        if (repeated) continue;
        std::string name = lastComponent(path);
        // Two folders named "src" get the labels "src" and "src-2", in the order they were added.
        int count = ++counts[name];
        std::string label = count == 1 ? name : name + "-" + std::to_string(count);
        roots_.push_back(Root{path, isDirectory, label});
    }
}

bool Workspace::locks(const Root& root, std::string_view relative) const {
    // The rules see the path without its leading slash: root "/home/u" with "a/b" is tested as
    // "home/u/a/b". For root "/" the text starts empty and takes no separator.
    std::string whole = root.path.substr(1);
    if (!relative.empty()) whole += (whole.empty() ? "" : "/") + std::string(relative);
    return deny_.denies(whole);
}

bool Workspace::stillInside(std::string_view realPath, const Root& root) const {
    if (!contains(root.path, realPath)) return false;
    // The root itself is one character shorter than its prefix (unless it is "/"), so substr would
    // throw for it.
    std::string_view relative =
        realPath == root.path ? std::string_view() : realPath.substr(rootPrefix(root.path).size());
    return !locks(root, relative);
}

Workspace::Resolution Workspace::locate(const std::string& candidate, const Root& root,
                                        std::string_view asked) const {
    // Existence comes first because canonical merely tidies what follows a missing component. Each
    // failure carries the caller's text, not the candidate built from it.
    if (hasNul(candidate) || !existsFollowing(candidate))
        return Failure::notFound(std::string(asked));
    std::string real = canonical(candidate);
    if (!contains(root.path, real)) return Failure::outside(std::string(asked));
    std::string relative =
        real == root.path ? std::string() : real.substr(rootPrefix(root.path).size());
    if (locks(root, relative)) return Failure::denied(std::string(asked));
    bool isDirectory = false;
    // The target may vanish between the two looks; it is then reported as a non-folder.
    if (!existsFollowing(real, &isDirectory)) isDirectory = false;
    return Location{root, real, relative, isDirectory};
}

Workspace::Resolution Workspace::resolve(std::string_view path) const {
    if (roots_.empty()) return Failure::empty();
    if (hasNul(path)) return Failure::notFound(std::string(path));
    std::string asked = stripWhiteSpace(path);
    if (asked.rfind("./", 0) == 0) asked.erase(0, 2);
    if (asked.empty() || asked == ".") return locate(roots_.front().path, roots_.front(), path);

    std::vector<std::pair<std::string, const Root*>> candidates;
    if (asked.front() == '/' || asked.front() == '~') {
        std::string wanted = canonical(asked);
        for (const auto& root : roots_) {
            // With nested roots the one added first wins, and the location is relative to that
            // one.
            if (contains(root.path, wanted)) {
                candidates.emplace_back(wanted, &root);
                break;
            }
        }
        if (candidates.empty()) return Failure::outside(std::string(path));
    } else {
        // A relative text is read first as label plus rest, then as a path below each folder root.
        // With a root labelled "src", "src/a" tries "a" in that root before "src/a" in any.
        std::string head = asked.substr(0, asked.find('/'));
        for (const auto& root : roots_) {
            if (root.label != head) continue;
            std::string rest = asked.substr(head.size());
            std::size_t b = rest.find_first_not_of('/');
            std::size_t e = rest.find_last_not_of('/');
            rest = b == std::string::npos ? std::string() : rest.substr(b, e - b + 1);
            if (rest.empty()) {
                candidates.emplace_back(root.path, &root);
            } else if (root.isDirectory) {
                // A file root has nothing below it, so a label followed by more text gives no
                // candidate there.
                candidates.emplace_back(rootPrefix(root.path) + rest, &root);
            }
            break;
        }
        for (const auto& root : roots_) {
            if (root.isDirectory) candidates.emplace_back(rootPrefix(root.path) + asked, &root);
        }
    }

    Failure kept = Failure::notFound(std::string(path));
    for (const auto& [candidate, root] : candidates) {
        auto result = locate(candidate, *root, path);
        if (resolved(result)) return result;
        const auto& failure = std::get<Failure>(result);
        // A locked match ends the search, so later candidates cannot hide it. An outside match is
        // only remembered: a later candidate may still resolve, and if none does it outranks "not
        // found".
        if (failure.kind == Failure::Kind::denied) return failure;
        if (failure.kind == Failure::Kind::outside) kept = failure;
    }
    return kept;
}

std::string Workspace::display(const Location& location) const {
    if (!location.root.isDirectory) return location.root.label;
    // With a single folder root the label would add nothing; with several it tells equal relative
    // paths apart.
    if (roots_.size() == 1) return location.relative.empty() ? "." : location.relative;
    if (location.relative.empty()) return location.root.label;
    return location.root.label + "/" + location.relative;
}

}  // namespace kovari::workspace

// The workspace: the added folders and files as labelled roots, and the gate that resolves a
// model's path text.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "KovariWorkspace/PathRules.hpp"

namespace kovari::workspace {

// An immutable value: share it between threads freely. Every operation asks the file system afresh.
class Workspace {
public:
    struct Root {
        std::string path;  // canonical, absolute, no trailing "/" (except "/" itself)
        bool isDirectory = false;
        std::string label;
        friend bool operator==(const Root&, const Root&) = default;
    };

    struct Location {
        Root root;
        std::string path;      // canonical absolute path
        std::string relative;  // below the root, "" for the root itself
        bool isDirectory = false;
        friend bool operator==(const Location&, const Location&) = default;
    };

    struct Failure {
        enum class Kind { notFound, outside, denied, empty };
        Kind kind = Kind::empty;
        std::string path;  // the caller's text, untrimmed (empty for `empty`)

        static Failure notFound(std::string p) { return {Kind::notFound, std::move(p)}; }
        static Failure outside(std::string p) { return {Kind::outside, std::move(p)}; }
        static Failure denied(std::string p) { return {Kind::denied, std::move(p)}; }
        static Failure empty() { return {Kind::empty, {}}; }

        // The English sentence the tools show after "Error: ".
        std::string description() const;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    using Resolution = std::variant<Location, Failure>;

    // `urls` are local paths or file URLs; missing and repeated entries are dropped silently.
    Workspace(const std::vector<std::string>& urls, DenyRules deny);

    const std::vector<Root>& roots() const { return roots_; }
    const DenyRules& deny() const { return deny_; }

    Resolution resolve(std::string_view path) const;
    std::string display(const Location& location) const;

    // "~" expanded, symbolic links and "." / ".." resolved physically, no trailing "/". A relative
    // text is only tidied, never made absolute against the working folder.
    static std::string canonical(std::string_view path);
    static bool contains(std::string_view root, std::string_view path);

    Resolution locate(const std::string& candidate, const Root& root, std::string_view asked) const;

    // The deny test of a location, made on its whole absolute path so that roots inside secret
    // folders (an added ~/.kube) are locked too.
    bool locks(const Root& root, std::string_view relative) const;
    // Whether a path that an opened file really has (after the open) is still inside `root` and not
    // locked: another process may have swapped a folder for a link since the path was resolved.
    bool stillInside(std::string_view realPath, const Root& root) const;

private:
    std::vector<Root> roots_;
    DenyRules deny_;
};

inline bool resolved(const Workspace::Resolution& r) {
    return std::holds_alternative<Workspace::Location>(r);
}

}  // namespace kovari::workspace

#include "KovariWorkspace/LinearScan.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kovari::workspace {

namespace {

using ScanKind = PatternNode::Kind;

// RE2's memory for one compiled form and its automata; a form that needs more has no scan.
constexpr std::int64_t scanMemory = 64 << 20;

void appendCodePoint(std::string& out, char32_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        out.push_back(static_cast<char>(c));
        return;
    }
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "\\x{%X}", static_cast<unsigned>(c));
    out += hex.data();
}

void appendRange(std::string& out, char32_t low, char32_t high) {
    appendCodePoint(out, low);
    if (high == low) return;
    out.push_back('-');
    appendCodePoint(out, high);
}

// A class of `ranges` without the surrogates, which valid UTF-8 never holds.
void appendClass(std::string& out, const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    std::string inside;
    for (const auto& [low, high] : ranges) {
        if (low < 0xD800) appendRange(inside, low, std::min<char32_t>(high, 0xD7FF));
        if (high > 0xDFFF) appendRange(inside, std::max<char32_t>(low, 0xE000), high);
    }
    out += inside.empty() ? "[^\\x{0}-\\x{10FFFF}]" : "[" + inside + "]";
}

// The loosened form of `node` in RE2's syntax (see LinearScan); `$` a line end when `strictEnd`.
void appendLoosened(std::string& out, const PatternNode& node, bool strictEnd) {
    switch (node.kind) {
        case ScanKind::character:
            appendCodePoint(out, node.character);
            return;
        case ScanKind::set:
            appendClass(out, node.ranges);
            return;
        case ScanKind::any:  // the matcher's '.' takes no line terminator
            out += "[^\\x{A}-\\x{D}\\x{85}\\x{2028}\\x{2029}]";
            return;
        case ScanKind::lineStart:
            out += "(?m:^)";
            return;
        case ScanKind::lineEnd:
            out += strictEnd ? "(?m:$)" : "(?:)";
            return;
        case ScanKind::wordBoundary:
            out += "(?:)";
            return;
        case ScanKind::sequence:
        case ScanKind::alternation:
            out += "(?:";
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                if (i > 0 && node.kind == ScanKind::alternation) out.push_back('|');
                appendLoosened(out, node.children[i], strictEnd);
            }
            out += ")";
            return;
        case ScanKind::repeat:
            out += "(?:";
            appendLoosened(out, node.children.front(), strictEnd);
            out += "){" + std::to_string(node.min) + "," +
                   (node.max < 0 ? std::string() : std::to_string(node.max)) + "}";
            return;
    }
}

bool hasLineEnd(const PatternNode& node) {
    if (node.kind == ScanKind::lineEnd) return true;
    for (const auto& child : node.children)
        if (hasLineEnd(child)) return true;
    return false;
}

std::unique_ptr<re2::RE2> compileLoosened(const PatternNode& tree, bool strictEnd) {
    std::string form;
    appendLoosened(form, tree, strictEnd);
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_never_capture(true);
    options.set_max_mem(scanMemory);
    auto compiled = std::make_unique<re2::RE2>(form, options);
    if (!compiled->ok()) return nullptr;
    return compiled;
}

// Whether some line of `text` may end in a terminator other than LF: it holds CR, VT, FF, or
// NEL, LS or PS (C2 85, E2 80 A8, E2 80 A9).
bool holdsOtherTerminators(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\v' || c == '\f') return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return true;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8)
            return true;
    }
    return false;
}

}  // namespace

std::optional<LinearScan> LinearScan::of(const PatternNode& tree) {
    auto strict = compileLoosened(tree, true);
    if (!strict) return std::nullopt;
    std::unique_ptr<re2::RE2> loose;
    if (hasLineEnd(tree)) {
        loose = compileLoosened(tree, false);
        if (!loose) return std::nullopt;
    }
    return LinearScan(std::move(strict), std::move(loose));
}

LinearScan::LinearScan(std::unique_ptr<re2::RE2> strict, std::unique_ptr<re2::RE2> loose)
    : strict_(std::move(strict)), loose_(std::move(loose)), chosen_(strict_.get()) {}
LinearScan::LinearScan(LinearScan&&) noexcept = default;
LinearScan& LinearScan::operator=(LinearScan&&) noexcept = default;
LinearScan::~LinearScan() = default;

void LinearScan::prepare(std::string_view text) {
    text_ = text;
    chosen_ = loose_ && holdsOtherTerminators(text) ? loose_.get() : strict_.get();
}

std::size_t LinearScan::next(std::size_t from) const {
    if (from > text_.size()) return std::string_view::npos;
    re2::StringPiece found;
    const re2::StringPiece text(text_.data(), text_.size());
    if (!chosen_->Match(text, from, text_.size(), re2::RE2::UNANCHORED, &found, 1))
        return std::string_view::npos;
    const auto at = static_cast<std::size_t>(found.data() - text_.data());
    // An empty match after the last line end lies in no line ("^$" at the end of "a\n").
    if (at == text_.size() && !text_.empty() && text_.back() == '\n') return std::string_view::npos;
    return at;
}

bool LinearScan::lineMayMatch(std::size_t begin, std::size_t end) const {
    const re2::StringPiece line(text_.data() + begin, end - begin);
    return chosen_->Match(line, 0, line.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::string_view LinearScan::strictForm() const {
    return strict_->pattern();
}

std::string_view LinearScan::looseForm() const {
    return loose_ ? std::string_view(loose_->pattern()) : strictForm();
}

}  // namespace kovari::workspace

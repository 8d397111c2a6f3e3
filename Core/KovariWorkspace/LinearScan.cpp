#include "KovariWorkspace/LinearScan.hpp"

#include "KovariWorkspace/CaseFolding.hpp"

#include <re2/re2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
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

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

Ranges rangesOf(const icu::UnicodeSet& set) {
    Ranges ranges;
    for (std::int32_t i = 0; i < set.getRangeCount(); ++i)
        ranges.emplace_back(static_cast<char32_t>(set.getRangeStart(i)),
                            static_cast<char32_t>(set.getRangeEnd(i)));
    return ranges;
}

icu::UnicodeSet setOf(const Ranges& ranges) {
    icu::UnicodeSet set;
    for (const auto& [low, high] : ranges)
        set.add(static_cast<UChar32>(low), static_cast<UChar32>(high));
    return set;
}

// One code point of `ranges` or anything a search without case may take for it: a class of the
// code points, and each folding into several (the strings) as a run of classes ("ß" also as two
// of [sSſ]).
void appendWithoutCase(std::string& out, const Ranges& ranges) {
    const icu::UnicodeSet variants = caseVariants(setOf(ranges));
    if (!variants.hasStrings()) {
        appendClass(out, rangesOf(variants));
        return;
    }
    out += "(?:";
    appendClass(out, rangesOf(variants));
    for (icu::UnicodeSetIterator item(variants); item.nextRange();) {
        if (!item.isString()) continue;
        out.push_back('|');
        const icu::UnicodeString& string = item.getString();
        for (std::int32_t at = 0; at < string.length(); at = string.moveIndex32(at, 1)) {
            const UChar32 c = string.char32At(at);
            icu::UnicodeSet one(c, c);
            one = caseVariants(one);
            one.removeAllStrings();
            appendClass(out, rangesOf(one));
        }
    }
    out += ")";
}

// The code points of a set (`ranges`) that a search without case surely takes for it. A set
// read as written: its code points, and those whose whole folding is the folding of one of them.
// A complemented one, which the matcher closes over case before complementing: its code points
// whose every case variant is in it too.
icu::UnicodeSet surelyTaken(const Ranges& ranges, bool complemented) {
    icu::UnicodeSet set = setOf(ranges);
    icu::UnicodeSet cased(set);
    cased.retainAll(caseSensitiveSet());
    if (complemented) {
        for (std::int32_t i = 0; i < cased.getRangeCount(); ++i) {
            for (UChar32 c = cased.getRangeStart(i); c <= cased.getRangeEnd(i); ++c) {
                const icu::UnicodeSet variants = caseVariants(icu::UnicodeSet(c, c));
                if (variants.hasStrings() || !set.containsAll(variants)) set.remove(c);
            }
        }
        return set;
    }
    std::set<icu::UnicodeString> foldings;
    for (std::int32_t i = 0; i < cased.getRangeCount(); ++i)
        for (UChar32 c = cased.getRangeStart(i); c <= cased.getRangeEnd(i); ++c)
            foldings.insert(icu::UnicodeString(c).foldCase());
    icu::UnicodeSet others = caseVariants(cased);
    others.removeAllStrings();
    others.removeAll(set);
    for (std::int32_t i = 0; i < others.getRangeCount(); ++i)
        for (UChar32 t = others.getRangeStart(i); t <= others.getRangeEnd(i); ++t)
            if (foldings.count(icu::UnicodeString(t).foldCase()) > 0) set.add(t);
    return set;
}

// How a form is made: `$` as a line end or anywhere; with case or without; loosened (it matches
// wherever the pattern can) or tightened (it matches only where the pattern surely does).
struct Loosening {
    bool strictEnd = true;
    bool ignoreCase = false;
    bool tight = false;
};

// The form of `node` in RE2's syntax (see LinearScan); false when it has no tightened form.
bool appendLoosened(std::string& out, const PatternNode& node, Loosening how) {
    switch (node.kind) {
        case ScanKind::character:
            if (!how.ignoreCase)
                appendCodePoint(out, node.character);
            else if (how.tight)
                appendClass(out, rangesOf(surelyTaken({{node.character, node.character}}, false)));
            else
                appendWithoutCase(out, {{node.character, node.character}});
            return true;
        case ScanKind::set:
            if (!how.ignoreCase)
                appendClass(out, node.ranges);
            else if (how.tight)
                appendClass(out, rangesOf(surelyTaken(node.ranges, node.negated)));
            else
                appendWithoutCase(out, node.ranges);
            return true;
        case ScanKind::any:  // the matcher's '.' takes no line terminator
            out += "[^\\x{A}-\\x{D}\\x{85}\\x{2028}\\x{2029}]";
            return true;
        case ScanKind::lineStart:
            out += "(?m:^)";
            return true;
        case ScanKind::lineEnd:
            out += how.strictEnd ? "(?m:$)" : "(?:)";
            return true;
        case ScanKind::wordBoundary:  // the matcher's boundaries are not RE2's
            out += "(?:)";
            return !how.tight;
        case ScanKind::sequence:
        case ScanKind::alternation:
            out += "(?:";
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                if (i > 0 && node.kind == ScanKind::alternation) out.push_back('|');
                if (!appendLoosened(out, node.children[i], how)) return false;
            }
            out += ")";
            return true;
        case ScanKind::repeat:
            // Whether a line holds a match does not depend on a repeat being lazy, but it does on
            // one being possessive.
            if (how.tight && node.possessive) return false;
            out += "(?:";
            if (!appendLoosened(out, node.children.front(), how)) return false;
            out += "){" + std::to_string(node.min) + "," +
                   (node.max < 0 ? std::string() : std::to_string(node.max)) + "}";
            return true;
    }
    return false;
}

bool hasLineEnd(const PatternNode& node) {
    if (node.kind == ScanKind::lineEnd) return true;
    for (const auto& child : node.children)
        if (hasLineEnd(child)) return true;
    return false;
}

std::unique_ptr<re2::RE2> compileLoosened(const PatternNode& tree, Loosening how) {
    std::string form;
    if (!appendLoosened(form, tree, how)) return nullptr;
    // A character that folds into several may match a run of the pattern's characters ("ß" for
    // "ss", a ligature for two letters): a line holding one goes to the matcher whatever the rest.
    if (how.ignoreCase && !how.tight) {
        form += '|';
        appendClass(form, rangesOf(foldFacts().foldsToSeveral));
    }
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

std::optional<LinearScan> LinearScan::of(const PatternNode& tree, bool ignoreCase) {
    auto strict = compileLoosened(tree, {true, ignoreCase});
    if (!strict) return std::nullopt;
    std::unique_ptr<re2::RE2> loose;
    if (hasLineEnd(tree)) {
        loose = compileLoosened(tree, {false, ignoreCase});
        if (!loose) return std::nullopt;
    }
    auto tight = compileLoosened(tree, {true, ignoreCase, true});
    return LinearScan(std::move(strict), std::move(loose), std::move(tight));
}

LinearScan::LinearScan(std::unique_ptr<re2::RE2> strict, std::unique_ptr<re2::RE2> loose,
                       std::unique_ptr<re2::RE2> tight)
    : strict_(std::move(strict)),
      loose_(std::move(loose)),
      tight_(std::move(tight)),
      chosen_(strict_.get()) {}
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

bool LinearScan::lineMatches(std::size_t begin, std::size_t end) const {
    // The tightened form has `$` as a line end, true only where no other terminator can end one.
    if (!tight_ || chosen_ != strict_.get()) return false;
    const re2::StringPiece line(text_.data() + begin, end - begin);
    return tight_->Match(line, 0, line.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::string_view LinearScan::strictForm() const {
    return strict_->pattern();
}

std::string_view LinearScan::looseForm() const {
    return loose_ ? std::string_view(loose_->pattern()) : strictForm();
}

}  // namespace kovari::workspace

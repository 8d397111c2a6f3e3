/*
 * Cuts, counts, strips, splits and formats UTF-8 text, working on byte offsets and copying out the
 * resulting pieces. Scalar-based functions step through the text with sys::decodeUtf8, which moves
 * the position forward; cluster-based ones share forEachGrapheme and its per-thread ICU iterator.
 * Case mapping and normalisation go through ICU's UTF-16 strings and back. The strip functions
 * differ only in the predicate and the ends they hand to stripWith.
 */
#include "KovariKit/Text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace kovari {

// --- UTF-8 ---------------------------------------------------------------------------------------

std::u32string toScalars(std::string_view text) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is enough room for all of them.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(sys::decodeUtf8(text, pos));
    return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    // Also keeps text[bytes] below within bounds. For "aé" (3 bytes) and a limit of 2, text[2] is
    // a continuation byte, so the cut moves back to 1 and leaves "a".
    if (text.size() <= bytes) return text;
    // Back over the continuation bytes of the character that the cut would split.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t c : scalars) sys::appendUtf8(out, c);
    return out;
}

namespace {

// One character break iterator per thread: creating one is costly and ICU iterators are not
// thread-safe. Null when ICU cannot make one.
icu::BreakIterator* clusterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

// Calls visit(begin, end) with the UTF-8 byte range of each extended grapheme cluster, in order,
// until it returns false. Without ICU's iterator the whole text counts as one cluster.
template <class Visit>
void forEachGrapheme(std::string_view text, Visit&& visit) {
    // An empty text makes no visit at all, so graphemes returns no pieces and graphemeCount
    // returns 0.
    if (text.empty()) return;
    icu::BreakIterator* iterator = clusterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        // utext_close accepts null, so this holds whether the iterator or the opening failed.
        utext_close(utext);
        visit(std::size_t{0}, text.size());
        return;
    }
    iterator->setText(utext, status);
    // Offsets of a UTF-8 UText are byte offsets into `text`.
    std::int32_t begin = iterator->first();
    for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
         begin = end, end = iterator->next()) {
        // Clusters are contiguous: the loop header makes this end the next begin. A false result
        // leaves the loop by break, not return, because the clean-up below must still run.
        if (!visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end))) break;
    }
    // Leave the iterator without a reference to the UText that closes now.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
}

}  // namespace

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    forEachGrapheme(text, [&](std::size_t b, std::size_t e) {
        out.emplace_back(text.substr(b, e - b));
        return true;
    });
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count, bool* wasCut) {
    std::size_t taken = 0;
    std::size_t end = 0;
    bool more = false;
    // The visitor takes a cluster before it compares, so a count of 0 has to be kept away from it.
    if (count > 0) {
        forEachGrapheme(text, [&](std::size_t, std::size_t clusterEnd) {
            end = clusterEnd;
            return ++taken < count;
        });
    }
    // end is the byte offset after the last cluster taken, so any byte beyond it was left out.
    more = end < text.size();
    if (wasCut) *wasCut = more;
    return std::string(text.substr(0, end));
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    // toLower changes u in place and returns it. The root locale keeps the result independent of
    // the user's language; Turkish rules, for instance, would map "I" to a dotless i.
    u.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // An ICU failure here or below gives the text back unchanged, so callers get no error signal.
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Text already in NFC returns as its own bytes, without the conversion back from UTF-16.
    if (normalizer->isNormalized(u, status) && U_SUCCESS(status)) return std::string(text);
    // ICU calls do nothing when handed a failed status, so an error from the check must not reach
    // normalize.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = normalizer->normalize(u, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto ascii = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // ASCII is its own NFC, so two ASCII texts with different bytes are settled here.
    if (ascii(a) && ascii(b)) return false;
    // U+00E9 and "e" followed by U+0301 differ in bytes but normalise to the same ones.
    return nfc(a) == nfc(b);
}

// --- White-space sets ----------------------------------------------------------------------------

bool isWhiteSpace(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool pyIsSpace(char32_t c) {
    return (c >= 0x1C && c <= 0x1F) || isWhiteSpace(c);
}

bool isSpaceOrTab(char32_t c) {
    // TAB is a control character, not a space separator, so it needs its own test.
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

// The text with the leading and trailing scalars for which `strip` holds removed.
template <class Pred>
std::string stripWith(std::string_view text, bool leading, bool trailing, Pred&& strip) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (leading) {
        while (begin < end) {
            // Decoding moves a copy; begin advances only once the scalar is known to go.
            std::size_t next = begin;
            if (!strip(sys::decodeUtf8(text, next))) break;
            begin = next;
        }
    }
    if (trailing) {
        // Walk forward once, remembering where the last run of stripped scalars began.
        std::size_t keepEnd = begin;
        for (std::size_t pos = begin; pos < end;) {
            const char32_t c = sys::decodeUtf8(text, pos);
            // keepEnd ends up after the last kept scalar: in "a b  " it goes to 1, then 3, and the
            // final spaces leave it there. If every scalar is stripped it stays at begin, and the
            // result is empty.
            if (!strip(c)) keepEnd = pos;
        }
        end = keepEnd;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string stripWhiteSpace(std::string_view text) {
    return stripWith(text, true, true, isWhiteSpace);
}

std::string trimSpacesAndTabs(std::string_view text) {
    return stripWith(text, true, true, isSpaceOrTab);
}

// --- Python 3 semantics --------------------------------------------------------------------------

std::int64_t pyCount(std::string_view text) {
    std::int64_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) sys::decodeUtf8(text, pos);
    return count;
}

std::string py(std::string_view text, std::int64_t n) {
    std::size_t pos = 0;
    // The test on pos lets n exceed the length; a negative n never enters the loop.
    for (std::int64_t k = 0; k < n && pos < text.size(); ++k) sys::decodeUtf8(text, pos);
    return std::string(text.substr(0, pos));
}

std::string pySuffix(std::string_view text, std::int64_t n) {
    if (n <= 0) return {};
    const std::int64_t total = pyCount(text);
    // Past this point total - n is at least 1. With 5 scalars and n = 2 the loop skips 3 and the
    // rest is the suffix.
    if (n >= total) return std::string(text);
    std::size_t pos = 0;
    for (std::int64_t k = 0; k < total - n; ++k) sys::decodeUtf8(text, pos);
    return std::string(text.substr(pos));
}

std::string pyStrip(std::string_view text) {
    return stripWith(text, true, true, pyIsSpace);
}

std::string pyLStrip(std::string_view text, std::string_view chars) {
    // An empty set matches nothing, so the text then comes back whole.
    const std::u32string set = toScalars(chars);
    return stripWith(text, true, false,
                     [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::string pyRStrip(std::string_view text, std::string_view chars) {
    const std::u32string set = toScalars(chars);
    return stripWith(text, false, true,
                     [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::vector<std::string> pyWords(std::string_view text) {
    std::vector<std::string> words;
    // npos stands for "not inside a word".
    std::size_t wordBegin = std::string_view::npos;
    forEachGrapheme(text, [&](std::size_t begin, std::size_t end) {
        std::size_t pos = begin;
        // Only the cluster's first scalar decides, so a space carrying a combining mark still
        // separates, and CR LF is a single separator.
        const bool separator = isWhiteSpace(sys::decodeUtf8(text, pos));
        if (separator && wordBegin != std::string_view::npos) {
            words.emplace_back(text.substr(wordBegin, begin - wordBegin));
            wordBegin = std::string_view::npos;
        } else if (!separator && wordBegin == std::string_view::npos) {
            wordBegin = begin;
        }
        (void)end;
        return true;
    });
    // A word that runs to the end of the text has no separator after it to close it.
    if (wordBegin != std::string_view::npos) words.emplace_back(text.substr(wordBegin));
    return words;
}

std::vector<std::string> pyLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t lineBegin = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // The line ends where its break begins, so the offset is kept before decoding moves pos
        // on.
        const std::size_t at = pos;
        const char32_t c = sys::decodeUtf8(text, pos);
        const bool boundary = c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C ||
                              (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!boundary) continue;
        lines.emplace_back(text.substr(lineBegin, at - lineBegin));
        // CR LF counts as one break: "a\r\nb" gives "a" and "b", without an empty line between
        // them.
        if (c == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
        lineBegin = pos;
    }
    // Text after the last break is a line only if there is some: "a\n" gives one line, and ""
    // gives none.
    if (lineBegin < text.size()) lines.emplace_back(text.substr(lineBegin));
    return lines;
}

// A line feed is a grapheme of its own unless a CR comes right before it (CR LF is one cluster),
// so the byte test equals the cluster test.
std::string firstLine(std::string_view text) {
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos;
         pos = text.find('\n', pos + 1)) {
        // Line feeds after a CR are passed over, so "a\r\nb\nc" yields "a\r\nb".
        if (pos == 0 || text[pos - 1] != '\r') return std::string(text.substr(0, pos));
    }
    return std::string(text);
}

// std::string_view compares as unsigned char, which for UTF-8 is code-point order.
bool pyLess(std::string_view a, std::string_view b) {
    return a < b;
}

std::string pyRepr(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string& item = items[k];
        if (k > 0) out += ", ";
        const bool hasApostrophe = item.find('\'') != std::string::npos;
        const bool hasQuote = item.find('"') != std::string::npos;
        // Double quotes are chosen only when they avoid escaping: it's becomes "it's", while an
        // item holding both kinds stays in apostrophes with its own apostrophes escaped.
        const char quote = hasApostrophe && !hasQuote ? '"' : '\'';
        out.push_back(quote);
        // Going byte by byte can't damage a character, since bytes of multi-byte UTF-8 sequences
        // are never in the ASCII range.
        for (const char c : item) {
            if (c == '\\') {
                out += "\\\\";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\'' && quote == '\'') {
                out += "\\'";
            } else {
                out.push_back(c);
            }
        }
        out.push_back(quote);
    }
    out += "]";
    return out;
}

std::string pyFloatRepr(double value) {
    // These two must leave early: to_chars writes them without the exponent that the parsing below
    // relies on.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // to_chars adds no terminating zero, so the length comes from result.ptr.
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = sci.front() == '-';
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars takes a minus sign but rejects a plus, so only the plus is skipped.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    std::string out = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    // Positional form covers exponents -4 to 15, as in Python: 0.0001 is written out, 0.00001
    // becomes "1e-05".
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= count - 1) {
            // All digits lie before the point: 1500 has digits "15" and exponent 3, so two zeros
            // are added to give "1500.0". Zero arrives as "0" with exponent 0 and gives "0.0".
            out += digits + std::string(static_cast<std::size_t>(exponent - count + 1), '0') + ".0";
        } else if (exponent >= 0) {
            // The point falls inside the digits: 123.45 has "12345" and exponent 2, so three
            // digits go before it.
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                   digits.substr(static_cast<std::size_t>(exponent + 1));
        } else {
            out += "0.";
            // 0.0015 has digits "15" and exponent -3, which puts two zeros after the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    // A single digit gets no point: "1e+16", but "1.5e+16".
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, as in "1e-05".
    if (magnitude < 10) out += "0";
    out += std::to_string(magnitude);
    return out;
}

// --- Small helpers -------------------------------------------------------------------------------

std::vector<std::string> splitOn(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // An empty separator would be found at begin again and again without moving on, so the text is
    // returned as one piece.
    if (separator.empty()) return {std::string(text)};
    std::size_t begin = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, begin)) {
        pieces.emplace_back(text.substr(begin, at - begin));
        begin = at + separator.size();
    }
    // The rest is added even when empty: "a,b," split at "," gives "a", "b" and "".
    pieces.emplace_back(text.substr(begin));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) out += separator;
        out += pieces[k];
    }
    return out;
}

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    // As in splitOn, an empty pattern would never advance the search.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t begin = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, begin)) {
        out += text.substr(begin, at - begin);
        out += to;
        // The search goes on after the match in the source, so inserted text isn't searched again:
        // replacing "aa" with "a" in "aaa" gives "aa".
        begin = at + from.size();
    }
    out += text.substr(begin);
    return out;
}

}  // namespace kovari

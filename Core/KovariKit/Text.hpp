// Python-compatible text functions and the UTF-8 helpers every module shares.
//
// Text is UTF-8 in std::string and is valid at every boundary (invalid bytes become U+FFFD by
// sys::lossyUtf8, System/Utf8.hpp). Counts and cuts are in Unicode scalar values; text equality is
// byte equality of the UTF-8. All functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "System/Utf8.hpp"

namespace kovari {

// --- UTF-8 ---------------------------------------------------------------------------------------

// The codec itself (appending, decoding and checking UTF-8) is `sys::` (System/Utf8.hpp), shared
// with the desktop shell; these build on it.
std::u32string toScalars(std::string_view text);
// The longest start of valid UTF-8 text that fits in `bytes` without splitting a character.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes);
std::string fromScalars(std::u32string_view scalars);

// The extended grapheme clusters of the text (ICU character break iterator), as UTF-8 pieces.
// The only home of grapheme iteration: one iterator per thread, cloned on first use.
std::vector<std::string> graphemes(std::string_view text);
// The number of extended grapheme clusters ("characters" as the user sees them).
std::size_t graphemeCount(std::string_view text);
// The first `count` clusters of `text`; sets `wasCut` when anything was left out.
std::string graphemePrefix(std::string_view text, std::size_t count, bool* wasCut = nullptr);

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Unicode normalisation form C; used where canonically equivalent names must count as one.
std::string nfc(std::string_view text);
// Canonical equivalence: equal after NFC (ASCII texts compare bytewise without normalising).
bool canonicallyEqual(std::string_view a, std::string_view b);

// --- The four white-space sets (kept apart on purpose) -------------------------------------------

// Python's str.isspace(): Unicode White_Space plus U+001C..U+001F.
bool pyIsSpace(char32_t c);
// Unicode White_Space ("white space and line ends").
bool isWhiteSpace(char32_t c);
// Horizontal white space: the space separators (Zs) and TAB; no line breaks.
bool isSpaceOrTab(char32_t c);
// LF, VT, FF, CR, NEL, LS, PS: the line breaks trimmed around a code block's key.
bool isLineBreak(char32_t c);

// White_Space scalars removed from both ends.
std::string stripWhiteSpace(std::string_view text);
// Spaces (Zs) and tabs removed from both ends; line breaks stay.
std::string trimSpacesAndTabs(std::string_view text);

// --- Python 3 semantics --------------------------------------------------------------------------

// len(s): the number of Unicode scalars.
std::int64_t pyCount(std::string_view text);
// s[:n]; "" for n <= 0.
std::string py(std::string_view text, std::int64_t n);
// The last n scalars; "" for n <= 0 (unlike Python's s[-0:]).
std::string pySuffix(std::string_view text, std::int64_t n);
// s.strip(), s.lstrip(chars), s.rstrip(chars); `chars` is a set of scalars.
std::string pyStrip(std::string_view text);
std::string pyLStrip(std::string_view text, std::string_view chars);
std::string pyRStrip(std::string_view text, std::string_view chars);
// Words cut at grapheme clusters whose first scalar is White_Space; no empty words.
std::vector<std::string> pyWords(std::string_view text);
// s.splitlines(): LF, CR, CRLF, VT, FF, U+001C..U+001E, NEL, LS, PS; no trailing empty line.
std::vector<std::string> pyLines(std::string_view text);
// The text before its first line feed that is not part of a CR LF pair; the whole text without one.
std::string firstLine(std::string_view text);
// a < b in code-point order (equal to unsigned byte order of UTF-8).
bool pyLess(std::string_view a, std::string_view b);
// repr() of a list of strings, escaping only backslash, LF, TAB and (inside apostrophes)
// apostrophe.
std::string pyRepr(const std::vector<std::string>& items);
// repr() of a float: shortest round-trip digits; "3.0", "2.5", "1e+16", "1e-05", "nan", "inf".
std::string pyFloatRepr(double value);

// --- Small helpers -------------------------------------------------------------------------------

// Splits at every occurrence of `separator` (non-empty); n separators give n + 1 pieces.
std::vector<std::string> splitOn(std::string_view text, std::string_view separator);
// Joins the pieces with `separator` between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);
// Every occurrence of `from` (non-empty) replaced by `to`, left to right.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kovari

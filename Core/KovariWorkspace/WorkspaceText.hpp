// Text helpers of the workspace tools: strict UTF-8, Unicode trims, grapheme counts and cuts, name
// orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kovari::workspace {

// Incremental strict UTF-8 check: rejects overlong forms, surrogates, code points above U+10FFFF
// and stray bytes. Feed the bytes in any pieces; `finish` tells whether the whole text was valid.
class Utf8Validator {
public:
    void feed(std::string_view bytes);
    bool valid() const { return !failed_; }
    bool finish() const { return !failed_ && pending_ == 0; }

private:
    bool failed_ = false;
    int pending_ = 0;           // continuation bytes still expected
    std::uint32_t low_ = 0x80;  // allowed range of the next continuation byte
    std::uint32_t high_ = 0xBF;
};

// The same check of a whole text, fast on ASCII (for the search's hot path; elsewhere
// kovari::isValidUtf8 serves). sanitizeUtf8 and stripWhiteSpace come from KovariKit/Text.hpp.
bool isStrictUtf8(std::string_view bytes);

// Extended grapheme clusters ("characters" as the user sees them).
std::size_t graphemeCount(std::string_view text);
// The first `count` clusters of `text`; sets `wasCut` when anything was left out.
std::string graphemePrefix(std::string_view text, std::size_t count, bool* wasCut = nullptr);
// `text` cut to `count` clusters for a trace line, with " …" when it was longer.
std::string traceEcho(std::string_view text, std::size_t count = 200);

// The walk order: names compared by Unicode scalars after NFC (byte order of the NFC UTF-8).
std::string nfcKey(std::string_view name);

// The listing order: a natural, case- and width-insensitive comparison in the user's locale (the
// root collation when the locale is C or POSIX), ties broken by case and then by code points.
class NaturalOrder {
public:
    NaturalOrder();
    ~NaturalOrder();
    NaturalOrder(const NaturalOrder&) = delete;
    NaturalOrder& operator=(const NaturalOrder&) = delete;
    bool less(std::string_view a, std::string_view b) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kovari::workspace

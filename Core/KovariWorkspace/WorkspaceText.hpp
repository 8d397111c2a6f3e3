// Text helpers of the workspace tools: trace echoes and the walk's and the listing's name orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari::workspace {

// `text` cut to `count` clusters for a trace line, with " …" when it was longer.
std::string traceEcho(std::string_view text, std::size_t count = 200);

// A trace line of a call that gave no result: what was asked, a dash and why ("읽기 a.txt — 폴더").
std::string traceOutcome(std::string_view asked, std::string_view outcome);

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

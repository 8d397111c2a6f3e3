// LineDiff: the line diff between an answer and its rewrite, with context lines and gaps.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "KovariKit/Answer.hpp"

namespace kovari {

struct LineDiff {
    // The text of a gap line: "…" (U+2026).
    static constexpr std::string_view gapText = "\u2026";

    // Removed, added and nearby unchanged lines (within `context` entries of a change); omitted
    // runs become one gap. Equal texts give the empty list. A negative context counts as 0.
    static std::vector<DiffLine> lines(std::string_view oldText, std::string_view newText,
                                       std::int64_t context);
};

}  // namespace kovari

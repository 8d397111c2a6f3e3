// AnswerFixes: code-fence labels set from the blocks' bodies, and near-miss dotted identifiers
// replaced by known names.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KovariKit/Rx.hpp"

namespace kovari {

// Last part of a dotted name (after its last ".") -> the full dotted names ending with it.
using DottedNames = std::map<std::string, std::set<std::string>>;

struct IdentifierFixes {
    std::string text;
    // (the name as it stood, the name put in its place), in the order applied.
    std::vector<std::pair<std::string, std::string>> replacements;
    bool operator==(const IdentifierFixes&) const = default;
};

struct AnswerFixes {
    // Every fenced block relabelled from its body (yaml, hcl, dockerfile, bash); other text stays.
    static std::string fixFences(std::string_view answer);
    // Near-miss dotted names (ratio >= 0.9 with a clear lead) replaced by names from `names` or
    // seen in `context`; a name that is known is never replaced. At most 20,000 comparisons of a
    // name with a candidate per call, in the names' sorted order; names past that, and names
    // longer than 256 scalars, stay as written.
    static IdentifierFixes fixIdentifiers(std::string_view text, std::string_view context,
                                          const DottedNames& names);
    // A lower-case dotted name of two or more parts (field paths, label-key domains).
    static const Rx& dotted();
};

}  // namespace kovari

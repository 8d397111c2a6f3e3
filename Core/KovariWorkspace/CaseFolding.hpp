// CaseFolding: what the matcher's full Unicode case folding does beyond ASCII, read once from ICU,
// for the filters that must let through every line a search without case can match.
#pragma once

#include <unicode/uniset.h>

#include <vector>

namespace kovari::workspace {

// Immutable once made; shared by every thread.
struct FoldFacts {
    // Non-ASCII code points whose folding holds an ASCII character (sorted).
    std::vector<UChar32> foldToAscii;
    // Code points that stand inside the folding of some character into several.
    icu::UnicodeSet inExpansions;
    // Code points that fold into several ('ß' into "ss", 'ﬁ' into "fi", 'İ' into "i" and a dot).
    icu::UnicodeSet foldsToSeveral;
};

const FoldFacts& foldFacts();

// The code points that case mapping or folding changes or gives; every other one has no variant
// but itself.
const icu::UnicodeSet& caseSensitiveSet();

// Everything a search without case may take for a code point of `set`: the set, its case closure
// and its case mappings, code points and strings (the foldings into several) alike.
icu::UnicodeSet caseVariants(const icu::UnicodeSet& set);

}  // namespace kovari::workspace

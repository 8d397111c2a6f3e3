#include "KovariWorkspace/CaseFolding.hpp"

#include <unicode/unistr.h>

#include <cstdint>

namespace kovari::workspace {

const FoldFacts& foldFacts() {
    static const FoldFacts facts = [] {
        FoldFacts made;
        UErrorCode status = U_ZERO_ERROR;
        // Only characters with a case can fold into something else. Changes_When_Casefolded
        // alone misses those that fold into their own canonical decomposition ('ΐ' into three,
        // 'ǰ' into "j" and a caron), which it compares with.
        const icu::UnicodeSet changing(u"[[:Changes_When_Casefolded:][:Case_Sensitive:]]", status);
        for (std::int32_t i = 0; U_SUCCESS(status) && i < changing.getRangeCount(); ++i) {
            for (UChar32 c = changing.getRangeStart(i); c <= changing.getRangeEnd(i); ++c) {
                icu::UnicodeString folded(c);
                folded.foldCase();
                if (folded == icu::UnicodeString(c)) continue;
                const bool several = folded.countChar32() > 1;
                bool ascii = false;
                for (std::int32_t at = 0; at < folded.length(); at = folded.moveIndex32(at, 1)) {
                    const UChar32 part = folded.char32At(at);
                    ascii = ascii || part < 0x80;
                    if (several) made.inExpansions.add(part);
                }
                if (several) made.foldsToSeveral.add(c);
                if (ascii && c >= 0x80) made.foldToAscii.push_back(c);
            }
        }
        made.inExpansions.freeze();
        made.foldsToSeveral.freeze();
        return made;
    }();
    return facts;
}

const icu::UnicodeSet& caseSensitiveSet() {
    static const icu::UnicodeSet set = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet made(u"[:Case_Sensitive:]", status);
        made.freeze();
        return made;
    }();
    return set;
}

icu::UnicodeSet caseVariants(const icu::UnicodeSet& set) {
    // Closing over only the case-sensitive part keeps a class such as [^a] (a million code points)
    // cheap; the rest are their own and only variants.
    icu::UnicodeSet cased(set);
    cased.retainAll(caseSensitiveSet());
    icu::UnicodeSet closed(cased);
    closed.closeOver(USET_CASE_INSENSITIVE);
    icu::UnicodeSet mapped(cased);
    mapped.closeOver(USET_ADD_CASE_MAPPINGS);
    icu::UnicodeSet variants(set);
    variants.addAll(closed);
    variants.addAll(mapped);
    return variants;
}

}  // namespace kovari::workspace

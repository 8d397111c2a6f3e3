/*
 * Builds trace lines and gives file names two orders: plain bytes of a normalised key, and a
 * language-aware comparison through ICU. NaturalOrder creates its two collators once, and less
 * asks them in turn before falling back to bytes. ICU failures are not reported: nfcKey then
 * returns the name unchanged, and less skips a collator that is null or fails.
 */
#include "KovariWorkspace/WorkspaceText.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstring>

namespace kovari::workspace {

std::string traceEcho(std::string_view text, std::size_t count) {
    bool cut = false;
    std::string prefix = graphemePrefix(text, count, &cut);
    if (cut) prefix += " \xE2\x80\xA6";
    return prefix;
}

std::string traceOutcome(std::string_view asked, std::string_view outcome) {
    std::string line(asked);
    line += " \xE2\x80\x94 ";  // " — "
    line += outcome;
    return line;
}

std::string nfcKey(std::string_view name) {
    // Pure ASCII is already in NFC, so such names skip ICU.
    bool ascii = true;
    for (unsigned char c : name) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(name);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(name);
    // Malformed UTF-8 turns into U+FFFD here, so the key serves for comparing and not for opening
    // the file.
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(name);
    icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(name);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

struct NaturalOrder::Impl {
    std::unique_ptr<icu::Collator> secondary;
    std::unique_ptr<icu::Collator> tertiary;
};

namespace {

std::unique_ptr<icu::Collator> makeCollator(icu::Collator::ECollationStrength strength) {
    icu::Locale locale = icu::Locale::getDefault();
    // ICU maps the C and POSIX locales to en_US_POSIX, whose order puts "Beta" before "alpha".
    const char* variant = locale.getVariant();
    if (std::strcmp(locale.getLanguage(), "") == 0 || std::strcmp(variant, "POSIX") == 0 ||
        std::strcmp(locale.getName(), "c") == 0 || std::strcmp(locale.getName(), "C") == 0) {
        locale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        // ICU calls return at once when the status already holds an error, so it must be cleared
        // before the second try.
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return nullptr;
    }
    collator->setStrength(strength);
    // Digit runs compare as numbers: "file2" comes before "file10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

}  // namespace

NaturalOrder::NaturalOrder() : impl_(std::make_unique<Impl>()) {
    impl_->secondary = makeCollator(icu::Collator::SECONDARY);
    impl_->tertiary = makeCollator(icu::Collator::TERTIARY);
}

// Defined here because deleting Impl needs its full type, which the header only declares.
NaturalOrder::~NaturalOrder() = default;

bool NaturalOrder::less(std::string_view a, std::string_view b) const {
    for (const auto* collator : {impl_->secondary.get(), impl_->tertiary.get()}) {
        if (!collator) continue;
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), a.size()),
                                                   icu::StringPiece(b.data(), b.size()), status);
        if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS;
    }
    // Reached when the collators see no difference, as with "file02" and "file2"; the bytes then
    // put "file02" first. Different names thus never tie, and a name is never less than itself, as
    // sorting requires.
    return a < b;
}

}  // namespace kovari::workspace

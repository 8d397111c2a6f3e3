#include "KovariWorkspace/WorkspaceText.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstring>

namespace kovari::workspace {

namespace {

// Expected continuation count and the allowed range of the first continuation byte for a lead byte;
// -1 for a byte that cannot start a sequence.
int leadInfo(unsigned char b, std::uint32_t& low, std::uint32_t& high) {
    low = 0x80;
    high = 0xBF;
    if (b < 0x80) return 0;
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b == 0xE0) {
        low = 0xA0;
        return 2;
    }
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return 2;
    if (b == 0xED) {
        high = 0x9F;
        return 2;
    }
    if (b == 0xF0) {
        low = 0x90;
        return 3;
    }
    if (b >= 0xF1 && b <= 0xF3) return 3;
    if (b == 0xF4) {
        high = 0x8F;
        return 3;
    }
    return -1;
}

struct UTextHolder {
    UText* text = nullptr;
    explicit UTextHolder(std::string_view s) {
        UErrorCode status = U_ZERO_ERROR;
        text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
        if (U_FAILURE(status)) text = nullptr;
    }
    ~UTextHolder() {
        if (text) utext_close(text);
    }
};

// Detaches an iterator from a text that is about to go away.
const icu::UnicodeString& emptyText() {
    static const icu::UnicodeString empty;
    return empty;
}

// One character break iterator per thread: creating one is costly and they are not thread-safe.
icu::BreakIterator* clusterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Byte offset after the first `count` clusters of valid UTF-8 `text` (text.size() when it has
// fewer), and whether clusters remain after it.
std::size_t clusterBoundary(std::string_view text, std::size_t count, bool& more) {
    more = false;
    if (text.empty()) return 0;
    auto* it = clusterIterator();
    UTextHolder holder(text);
    if (!it || !holder.text) return text.size();
    UErrorCode status = U_ZERO_ERROR;
    it->setText(holder.text, status);
    if (U_FAILURE(status)) return text.size();
    std::int32_t pos = it->first();
    for (std::size_t k = 0; k < count; ++k) {
        std::int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) {
            pos = static_cast<std::int32_t>(text.size());
            // Leave the iterator without a reference to the UText that is about to close.
            it->setText(emptyText());
            return static_cast<std::size_t>(pos);
        }
        pos = next;
    }
    more = static_cast<std::size_t>(pos) < text.size();
    it->setText(emptyText());
    return static_cast<std::size_t>(pos);
}

}  // namespace

void Utf8Validator::feed(std::string_view bytes) {
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (failed_) return;
        // Plain ASCII goes eight bytes at a time.
        if (pending_ == 0) {
            while (i + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                if (word & 0x8080808080808080ull) break;
                i += 8;
            }
            if (i >= size) return;
        }
        auto b = static_cast<unsigned char>(data[i++]);
        if (pending_ > 0) {
            if (b < low_ || b > high_) {
                failed_ = true;
                return;
            }
            low_ = 0x80;
            high_ = 0xBF;
            --pending_;
            continue;
        }
        if (b < 0x80) continue;
        int need = leadInfo(b, low_, high_);
        if (need < 0) {
            failed_ = true;
            return;
        }
        pending_ = need;
    }
}

bool isStrictUtf8(std::string_view bytes) {
    Utf8Validator validator;
    validator.feed(bytes);
    return validator.finish();
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    auto* it = clusterIterator();
    UTextHolder holder(text);
    if (!it || !holder.text) return text.size();
    UErrorCode status = U_ZERO_ERROR;
    it->setText(holder.text, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        it->first();
        while (it->next() != icu::BreakIterator::DONE) ++count;
    }
    it->setText(emptyText());
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count, bool* wasCut) {
    bool more = false;
    std::size_t end = clusterBoundary(text, count, more);
    if (wasCut) *wasCut = more;
    return std::string(text.substr(0, end));
}

std::string traceEcho(std::string_view text, std::size_t count) {
    bool cut = false;
    std::string prefix = graphemePrefix(text, count, &cut);
    if (cut) prefix += " \xE2\x80\xA6";
    return prefix;
}

std::string nfcKey(std::string_view name) {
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
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) return nullptr;
    }
    collator->setStrength(strength);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

}  // namespace

NaturalOrder::NaturalOrder() : impl_(std::make_unique<Impl>()) {
    impl_->secondary = makeCollator(icu::Collator::SECONDARY);
    impl_->tertiary = makeCollator(icu::Collator::TERTIARY);
}

NaturalOrder::~NaturalOrder() = default;

bool NaturalOrder::less(std::string_view a, std::string_view b) const {
    for (const auto* collator : {impl_->secondary.get(), impl_->tertiary.get()}) {
        if (!collator) continue;
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), a.size()),
                                                   icu::StringPiece(b.data(), b.size()), status);
        if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS;
    }
    return a < b;
}

}  // namespace kovari::workspace

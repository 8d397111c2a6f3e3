/*
 * Checks, decodes, encodes and repairs UTF-8. The table in leadInfo serves both readers:
 * sequenceLength measures a sequence inside a whole text, while Utf8Validator keeps the same
 * expectations in its fields from one feed to the next. decodeUtf8 and lossyUtf8 both step by
 * sequenceLength, so they skip the same bytes and agree on the number of replacements.
 */
#include "System/Utf8.hpp"

#include <cstring>

namespace kovari::sys {

namespace {

// Continuation bytes a lead byte expects (-1: it cannot start a sequence) and the allowed range
// of the first of them.
int leadInfo(unsigned char b, std::uint32_t& low, std::uint32_t& high) {
    low = 0x80;
    high = 0xBF;
    if (b < 0x80) return 0;
    // C0 and C1 fall through to -1: they could only spell values below 0x80, which fit in one
    // byte.
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b == 0xE0) {
        low = 0xA0;  // no overlong forms
        return 2;
    }
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return 2;
    if (b == 0xED) {
        high = 0x9F;  // no surrogates
        return 2;
    }
    if (b == 0xF0) {
        // F0 80..8F would spell values below 0x10000, which three bytes already hold.
        low = 0x90;
        return 3;
    }
    if (b >= 0xF1 && b <= 0xF3) return 3;
    if (b == 0xF4) {
        high = 0x8F;  // nothing above U+10FFFF
        return 3;
    }
    return -1;
}

// Bytes of the well-formed sequence at `pos`, or, when it is ill-formed, minus the length of its
// maximal subpart (at least 1).
int sequenceLength(std::string_view text, std::size_t pos) {
    std::uint32_t low = 0x80;
    std::uint32_t high = 0xBF;
    // `pos` must be below text.size(): the lead byte is read without a check.
    const int need = leadInfo(static_cast<unsigned char>(text[pos]), low, high);
    if (need < 0) return -1;
    for (int k = 1; k <= need; ++k) {
        // The text ends inside the sequence. "E2 82" needs 2, passes k = 1 and returns -2 at k =
        // 2, so both bytes form one subpart.
        if (pos + static_cast<std::size_t>(k) >= text.size()) return -k;
        const std::uint32_t b = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(k)]);
        // The byte that does not fit is left out of the count and read again as a possible start:
        // "E2 82 7A" gives -2 and the z survives.
        if (b < low || b > high) return -k;
        // Only the first continuation byte can have a narrowed range.
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

// Length of the run of ASCII at the start of `bytes`, eight bytes at a time.
std::size_t asciiPrefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        // A set high bit in one of the eight bytes means non-ASCII, whatever the byte order. The
        // loop below then finds the exact place.
        if (word & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

}  // namespace

void Utf8Validator::feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && !failed_) {
        // Skipping ASCII is right only between sequences; inside one, an ASCII byte must reach the
        // range check and fail.
        if (pending_ == 0) {
            i += asciiPrefix(bytes.substr(i));
            if (i >= bytes.size()) return;
        }
        const auto b = static_cast<unsigned char>(bytes[i++]);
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
        const int need = leadInfo(b, low_, high_);
        if (need < 0) {
            failed_ = true;
            return;
        }
        // At least 1 here, since asciiPrefix has already passed the bytes below 0x80. The range
        // leadInfo set stays in the fields, so the next byte may come in a later feed.
        pending_ = need;
    }
}

bool isValidUtf8(std::string_view bytes) {
    Utf8Validator validator;
    validator.feed(bytes);
    return validator.finish();
}

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const int length = sequenceLength(text, pos);
    if (length < 0) {
        // Moves by at least one byte, so a caller's loop over the text ends.
        pos += static_cast<std::size_t>(-length);
        return kReplacementCharacter;
    }
    const auto byte = [&](int k) -> char32_t {
        return static_cast<unsigned char>(text[pos + static_cast<std::size_t>(k)]);
    };
    char32_t c;
    switch (length) {
        case 1:
            c = byte(0);
            break;
        case 2:
            c = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
            break;
        case 3:
            // Lead and continuation marks are masked off: EA B0 80 gives 0xA000 + 0xC00 + 0 =
            // 0xAC00.
            c = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
            break;
        default:
            c = ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                (byte(3) & 0x3Fu);
    }
    pos += static_cast<std::size_t>(length);
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    // Replaced before the length is chosen, so a refused value takes the three-byte branch.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string lossyUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    // A guess, not a limit: one bad byte becomes three, so many of them outgrow it.
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Valid runs are copied whole; only ill-formed sequences are decoded one by one.
        const int length = sequenceLength(bytes, pos);
        if (length > 0) {
            out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
            pos += static_cast<std::size_t>(length);
        } else {
            appendUtf8(out, kReplacementCharacter);
            pos += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

}  // namespace kovari::sys

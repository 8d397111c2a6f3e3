/*
 * Parses JSON text by recursive descent into a tree of values, then looks up, prints and compares
 * that tree. A parse uses one short-lived parser whose position moves forward through mutually
 * recursive readers of values, objects and arrays; a reader that fails makes its callers fail too,
 * so the position is mostly not put back. Canonical equivalence counts for object keys alone, when
 * repeats are merged, when a member is looked up and when objects are compared. Printing
 * alternates between a bare form for the outermost value and a quoted form for what stands inside
 * containers.
 */
#include "KovariKit/OrderedJSON.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

// Reads UTF-8 bytes; every step returns none on failure and never throws.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The end check after the value is what refuses trailing text: "1 2" stops at the 2, and
    // "truex" stops at the x because the literal reader matches letters only.
    std::optional<OrderedJSON> document() {
        skipSpace();
        auto result = value(0);
        if (!result) return std::nullopt;
        skipSpace();
        if (pos_ != text_.size()) return std::nullopt;
        return result;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // Does no bounds check of its own, so atEnd() must have been ruled out first.
    char peek() const { return text_[pos_]; }

    // Only the four whitespace characters of JSON are skipped; a form feed, for instance, stays
    // put and makes the next step fail.
    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    // Picks the reader from the first character and leaves the position just after the value. The
    // outermost value has depth 0 and each container passes depth + 1, so 257 nested arrays are
    // read if the innermost is empty, while an element inside that one would have depth 257 and is
    // refused.
    std::optional<OrderedJSON> value(std::size_t depth) {
        if (atEnd() || depth > OrderedJSON::maxDepth) return std::nullopt;
        switch (peek()) {
            case '"': {
                auto s = string();
                return s ? std::optional(OrderedJSON::makeString(std::move(*s))) : std::nullopt;
            }
            case '[':
                return array(depth);
            case '{':
                return object(depth);
            case 't':
                return literal("true", OrderedJSON::makeBool(true));
            case 'f':
                return literal("false", OrderedJSON::makeBool(false));
            case 'n':
                return literal("null", OrderedJSON::makeNull());
            default:
                // Also reached by characters that start no value, such as the ']' in "[1,]"; the
                // run of number characters is then empty and gives none.
                return number();
        }
    }

    // Matches the letters only; whatever follows is judged by the caller's context.
    std::optional<OrderedJSON> literal(std::string_view word, OrderedJSON result) {
        // Near the end of the text substr gives a shorter piece, so a cut-off "tru" simply
        // compares unequal.
        if (text_.substr(pos_, word.size()) != word) return std::nullopt;
        pos_ += word.size();
        return result;
    }

    std::optional<OrderedJSON> object(std::size_t depth) {
        ++pos_;
        skipSpace();
        OrderedJSON::Object members;
        if (!atEnd() && peek() == '}') {
            ++pos_;
            return OrderedJSON::makeObject(std::move(members));
        }
        // Maps the normalised key to its place in members, so a repeat is found without scanning
        // the members read so far.
        std::unordered_map<std::string, std::size_t> index;
        for (;;) {
            if (atEnd() || peek() != '"') return std::nullopt;
            auto key = string();
            if (!key) return std::nullopt;
            skipSpace();
            if (atEnd() || peek() != ':') return std::nullopt;
            ++pos_;
            skipSpace();
            auto member = value(depth + 1);
            if (!member) return std::nullopt;
            // A repeated key (canonically equivalent) replaces the earlier value where it stands.
            const auto [it, inserted] = index.emplace(nfc(*key), members.size());
            // The size passed to emplace was taken before the append, so it is the index the new
            // member gets here. The key is moved only now, after its normalised copy was made.
            if (inserted) {
                members.emplace_back(std::move(*key), std::move(*member));
            } else {
                // The first spelling and position of the key stay: {"a":1,"b":2,"a":3} gives a =
                // 3, then b = 2.
                members[it->second].second = std::move(*member);
            }
            skipSpace();
            if (atEnd()) return std::nullopt;
            if (peek() == ',') {
                ++pos_;
                skipSpace();
                if (atEnd()) return std::nullopt;
                // The loop starts by demanding a quote, so a comma directly before the closing
                // brace is refused.
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return OrderedJSON::makeObject(std::move(members));
            }
            return std::nullopt;
        }
    }

    std::optional<OrderedJSON> array(std::size_t depth) {
        ++pos_;
        skipSpace();
        OrderedJSON::Array elements;
        if (!atEnd() && peek() == ']') {
            ++pos_;
            return OrderedJSON::makeArray(std::move(elements));
        }
        for (;;) {
            skipSpace();
            auto element = value(depth + 1);
            if (!element) return std::nullopt;
            elements.push_back(std::move(*element));
            skipSpace();
            if (atEnd()) return std::nullopt;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return OrderedJSON::makeArray(std::move(elements));
            }
            return std::nullopt;
        }
    }

    // Starts on the opening quote and ends just past the closing one. Escapes are resolved into a
    // byte buffer as they are met, and a raw control character or an unknown escape fails the
    // whole string.
    std::optional<std::string> string() {
        ++pos_;
        std::string bytes;
        for (;;) {
            if (atEnd()) return std::nullopt;
            // Read as unsigned, since with a signed char the bytes from 0x80 up would be negative
            // and fall under the control character test below.
            const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') break;
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                bytes.push_back(static_cast<char>(c));
                continue;
            }
            if (atEnd()) return std::nullopt;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    bytes.push_back('"');
                    break;
                case '\\':
                    bytes.push_back('\\');
                    break;
                case '/':
                    bytes.push_back('/');
                    break;
                case 'b':
                    bytes.push_back('\b');
                    break;
                case 'f':
                    bytes.push_back('\f');
                    break;
                case 'n':
                    bytes.push_back('\n');
                    break;
                case 'r':
                    bytes.push_back('\r');
                    break;
                case 't':
                    bytes.push_back('\t');
                    break;
                case 'u': {
                    auto scalar = unicodeEscape();
                    if (!scalar) return std::nullopt;
                    sys::appendUtf8(bytes, *scalar);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // Bytes from 0x80 up were copied without a check, so UTF-8 is dealt with here, once over
        // the finished string, when multi-byte sequences are whole.
        return sys::lossyUtf8(bytes);
    }

    // After "\u": one unit, or a surrogate pair when a low-surrogate escape follows a high one.
    // A lone surrogate becomes U+FFFD and what follows is read normally.
    std::optional<char32_t> unicodeEscape() {
        const auto high = hex4();
        if (!high) return std::nullopt;
        if (*high >= 0xD800 && *high <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const std::size_t save = pos_;
            pos_ += 2;
            const auto low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
            }
            pos_ = save;
        }
        if (*high >= 0xD800 && *high <= 0xDFFF) return char32_t{0xFFFD};
        return *high;
    }

    // Reads exactly four hex digits of either case, most significant first, so 00e9 gives 0xE9.
    // The position moves only on success.
    std::optional<char32_t> hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        char32_t unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[pos_ + static_cast<std::size_t>(k)];
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<char32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        pos_ += 4;
        return unit;
    }

    // Takes the longest run of characters that can occur in a number and judges it as a whole, so
    // "1-2" is refused as one bad literal instead of being read as 1 with a rest.
    std::optional<OrderedJSON> number() {
        static constexpr std::string_view runSet = "+-0123456789.eE";
        const std::size_t begin = pos_;
        while (!atEnd() && runSet.find(peek()) != std::string_view::npos) ++pos_;
        const std::string_view run = text_.substr(begin, pos_ - begin);
        // This also refuses the empty run, which the call to front() below relies on.
        if (!isDecimalLiteral(run)) return std::nullopt;
        // from_chars accepts a leading minus but not a leading plus, so the plus is dropped first.
        const std::string_view digits = run.front() == '+' ? run.substr(1) : run;
        double result = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), result);
        if (error == std::errc::result_out_of_range) {
            // Beyond the double range: the C conversion's nearest value (infinity or zero).
            result = std::strtod(std::string(digits).c_str(), nullptr);
        } else if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return OrderedJSON::makeNumber(result);
    }

    // [+-]? (digits "."? digits?) | ("." digits) then ([eE] [+-]? digits)?
    static bool isDecimalLiteral(std::string_view run) {
        std::size_t k = 0;
        // Moves the given index past the digits and returns how many there were, which lets the
        // caller tell "no digits" from "some".
        const auto digitsFrom = [&](std::size_t& at) {
            const std::size_t start = at;
            while (at < run.size() && run[at] >= '0' && run[at] <= '9') ++at;
            return at - start;
        };
        if (k < run.size() && (run[k] == '+' || run[k] == '-')) ++k;
        std::size_t mantissa = digitsFrom(k);
        if (k < run.size() && run[k] == '.') {
            ++k;
            mantissa += digitsFrom(k);
        }
        // Digits on both sides of the point are counted together, so "1." and ".5" pass while "."
        // and "+" do not.
        if (mantissa == 0) return false;
        if (k < run.size() && (run[k] == 'e' || run[k] == 'E')) {
            ++k;
            if (k < run.size() && (run[k] == '+' || run[k] == '-')) ++k;
            if (digitsFrom(k) == 0) return false;
        }
        // Anything left over is an error: in "1.2.3" the scan stops at the second point, index 3
        // of 5.
        return k == run.size();
    }

    // A view, so the text must outlive the parser; the strings in the result are copies of their
    // own.
    std::string_view text_;
    // Never passes the end of text_, because substr throws for a start beyond it.
    std::size_t pos_ = 0;
};

// Whole numbers lose their fraction, so 3.0 gives "3". The bound of 1e15 keeps the cast inside the
// range of long long and sends infinity to pyFloatRepr, as NaN goes there by failing the first
// comparison.
std::string numberText(double value) {
    if (std::trunc(value) == value && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));  // -0 gives "0"
    }
    return pyFloatRepr(value);
}

}  // namespace

OrderedJSON OrderedJSON::makeObject(Object members) {
    return OrderedJSON(Value(std::move(members)));
}
OrderedJSON OrderedJSON::makeArray(Array elements) {
    return OrderedJSON(Value(std::move(elements)));
}
OrderedJSON OrderedJSON::makeString(std::string text) {
    return OrderedJSON(Value(std::move(text)));
}
OrderedJSON OrderedJSON::makeNumber(double value) {
    return OrderedJSON(Value(value));
}
OrderedJSON OrderedJSON::makeBool(bool value) {
    return OrderedJSON(Value(value));
}
OrderedJSON OrderedJSON::makeNull() {
    return OrderedJSON();
}

std::optional<OrderedJSON> OrderedJSON::parse(std::string_view text) {
    return Parser(text).document();
}

// The numbers are positions in the Value variant, so reordering its alternatives means changing
// these cases as well.
OrderedJSON::Kind OrderedJSON::kind() const {
    switch (value_.index()) {
        case 0:
            return Kind::null;
        case 1:
            return Kind::boolean;
        case 2:
            return Kind::number;
        case 3:
            return Kind::string;
        case 4:
            return Kind::array;
        default:
            return Kind::object;
    }
}

// Gives a copy, and none for any other kind: the number 5 is not turned into "5".
std::optional<std::string> OrderedJSON::string() const {
    const auto* s = std::get_if<std::string>(&value_);
    return s ? std::optional(*s) : std::nullopt;
}

std::optional<OrderedJSON::Array> OrderedJSON::array() const {
    const auto* a = std::get_if<Array>(&value_);
    return a ? std::optional(*a) : std::nullopt;
}

std::optional<double> OrderedJSON::number() const {
    const auto* d = std::get_if<double>(&value_);
    return d ? std::optional(*d) : std::nullopt;
}

std::optional<bool> OrderedJSON::boolean() const {
    const auto* b = std::get_if<bool>(&value_);
    return b ? std::optional(*b) : std::nullopt;
}

// The shared empty object lets callers loop over any kind without a check. For a real object the
// reference points into this value and is good only while that value lives unchanged.
const OrderedJSON::Object& OrderedJSON::pairs() const {
    static const Object none;
    const auto* o = std::get_if<Object>(&value_);
    return o ? *o : none;
}

const OrderedJSON::Array& OrderedJSON::elements() const {
    static const Array none;
    const auto* a = std::get_if<Array>(&value_);
    return a ? *a : none;
}

// A linear scan, so the first match wins where makeObject was given repeated keys. The pointer
// leads into this value and must not outlive it.
const OrderedJSON* OrderedJSON::find(std::string_view key) const {
    for (const auto& [name, member] : pairs()) {
        if (canonicallyEqual(name, key)) return &member;
    }
    return nullptr;
}

// Copies the member with everything below it. A member that holds null gives a filled optional, so
// it can be told from a missing key.
std::optional<OrderedJSON> OrderedJSON::operator[](std::string_view key) const {
    const OrderedJSON* member = find(key);
    return member ? std::optional(*member) : std::nullopt;
}

// Containers print their parts through pythonRepr, which comes back here for everything but
// strings. The object {"a":[1,"x"]} thus gives {'a': [1, 'x']}, while the string x alone gives x.
std::string OrderedJSON::pythonString() const {
    switch (kind()) {
        case Kind::string:
            return std::get<std::string>(value_);
        case Kind::number:
            return numberText(std::get<double>(value_));
        case Kind::boolean:
            return std::get<bool>(value_) ? "True" : "False";
        case Kind::null:
            return "None";
        case Kind::array: {
            std::string out = "[";
            const Array& items = std::get<Array>(value_);
            for (std::size_t k = 0; k < items.size(); ++k) {
                if (k > 0) out += ", ";
                out += items[k].pythonRepr();
            }
            return out + "]";
        }
        case Kind::object: {
            std::string out = "{";
            const Object& members = std::get<Object>(value_);
            for (std::size_t k = 0; k < members.size(); ++k) {
                if (k > 0) out += ", ";
                out += "'" + members[k].first + "': " + members[k].second.pythonRepr();
            }
            return out + "}";
        }
    }
    return {};
}

std::string OrderedJSON::pythonRepr() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return "'" + *s + "'";
    return pythonString();
}

// Doubles compare with ==, so NaN differs from itself and 0 equals -0; keys compare canonically.
bool OrderedJSON::operator==(const OrderedJSON& other) const {
    const auto* mine = std::get_if<Object>(&value_);
    const auto* theirs = std::get_if<Object>(&other.value_);
    // Unless both sides are objects the variant compares itself: different kinds are unequal,
    // strings must match byte for byte, and arrays come back to this operator for each element.
    if (!mine || !theirs) return value_ == other.value_;
    if (mine->size() != theirs->size()) return false;
    for (std::size_t k = 0; k < mine->size(); ++k) {
        if (!canonicallyEqual((*mine)[k].first, (*theirs)[k].first)) return false;
        if (!((*mine)[k].second == (*theirs)[k].second)) return false;
    }
    return true;
}

}  // namespace kovari

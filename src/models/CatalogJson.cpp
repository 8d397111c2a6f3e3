// The catalog's JSON reader.
#include "models/CatalogJson.hpp"

#include <cstdlib>
#include <utility>

#include "System/Utf8.hpp"
#include "models/Catalog.hpp"

namespace kovari::shell::catalog_json {

[[noreturn]] void fail(const std::string& message, Position at) {
    throw CatalogError(message + " at line " + std::to_string(at.line) + " column " +
                       std::to_string(at.column));
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Value parse_document() {
        skip_space();
        Value value = parse_value(0);
        skip_space();
        if (pos_ != text_.size()) fail("trailing characters", here());
        return value;
    }

private:
    static constexpr int kMaxDepth = 64;

    Position here() const { return position_; }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void advance() {
        unsigned char c = static_cast<unsigned char>(text_[pos_++]);
        if (c == '\n') {
            ++position_.line;
            position_.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++position_.column;
        }
    }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            advance();
        }
    }

    void expect(char c) {
        if (at_end()) fail("EOF while parsing a value", here());
        if (peek() != c) fail(std::string("expected `") + c + "`", here());
        advance();
    }

    Value parse_value(int depth) {
        if (depth > kMaxDepth) fail("recursion limit exceeded", here());
        if (at_end()) fail("EOF while parsing a value", here());
        Value value;
        value.at = here();
        char c = peek();
        if (c == '{') {
            parse_object(value, depth);
        } else if (c == '[') {
            parse_array(value, depth);
        } else if (c == '"') {
            value.type = Value::Type::String;
            value.text = parse_string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value.type = Value::Type::Number;
            value.text = parse_number();
        } else if (match_word("true")) {
            value.type = Value::Type::Bool;
            value.boolean = true;
        } else if (match_word("false")) {
            value.type = Value::Type::Bool;
        } else if (match_word("null")) {
            value.type = Value::Type::Null;
        } else {
            fail("expected value", here());
        }
        value.end = here();
        return value;
    }

    bool match_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        return true;
    }

    void parse_object(Value& value, int depth) {
        value.type = Value::Type::Object;
        advance();
        skip_space();
        if (!at_end() && peek() == '}') {
            advance();
            return;
        }
        while (true) {
            skip_space();
            if (at_end()) fail("EOF while parsing an object", here());
            if (peek() != '"') fail("key must be a string", here());
            Position keyAt = here();
            std::string key = parse_string();
            skip_space();
            expect(':');
            skip_space();
            Value member = parse_value(depth + 1);
            value.members.push_back({std::move(key), std::move(member)});
            value.keyAt.push_back(keyAt);
            skip_space();
            if (at_end()) fail("EOF while parsing an object", here());
            if (peek() == ',') {
                advance();
                continue;
            }
            expect('}');
            return;
        }
    }

    void parse_array(Value& value, int depth) {
        value.type = Value::Type::Array;
        advance();
        skip_space();
        if (!at_end() && peek() == ']') {
            advance();
            return;
        }
        while (true) {
            skip_space();
            value.elements.push_back(parse_value(depth + 1));
            skip_space();
            if (at_end()) fail("EOF while parsing a list", here());
            if (peek() == ',') {
                advance();
                continue;
            }
            expect(']');
            return;
        }
    }

    std::string parse_number() {
        std::size_t start = pos_;
        if (peek() == '-') advance();
        if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("invalid number", here());
        if (peek() == '0') {
            advance();
        } else {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && peek() == '.') {
            advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("invalid number", here());
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end() || !(peek() >= '0' && peek() <= '9')) fail("invalid number", here());
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) fail("EOF while parsing a string", here());
            char c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid escape", here());
            }
            advance();
        }
        return v;
    }

    std::string parse_string() {
        advance();  // opening quote
        std::string out;
        while (true) {
            if (at_end()) fail("EOF while parsing a string", here());
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                break;
            }
            if (c < 0x20) fail("control character found while parsing a string", here());
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                advance();
                continue;
            }
            advance();
            if (at_end()) fail("EOF while parsing a string", here());
            char e = peek();
            advance();
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!match_word("\\u"))
                            fail("lone leading surrogate in hex escape", here());
                        unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("invalid unicode code point", here());
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail("lone trailing surrogate in hex escape", here());
                    }
                    sys::appendUtf8(out, cp);
                    break;
                }
                default:
                    fail("invalid escape", here());
            }
        }
        if (!sys::isValidUtf8(out)) fail("invalid unicode in string", here());
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Position position_;
};

}  // namespace

Value parse_document(std::string_view text) {
    return Parser(text).parse_document();
}

std::string describe(const Value& v) {
    switch (v.type) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Bool:
            return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case Value::Type::Number:
            if (v.text.find_first_of(".eE") != std::string::npos) {
                return "floating point `" + v.text + "`";
            }
            return "integer `" + v.text + "`";
        case Value::Type::String:
            return "string \"" + v.text + "\"";
        case Value::Type::Array:
            return "sequence";
        case Value::Type::Object:
            return "map";
    }
    return "value";
}

}  // namespace kovari::shell::catalog_json

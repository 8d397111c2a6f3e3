// The catalog's JSON reader: nlohmann's strict SAX parser builds the positioned tree. Its lexer
// reads the text through an iterator that counts what it has taken, so each value's place is
// known when the parser hands the value over.
#include "models/CatalogJson.hpp"

#include <cstdint>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/Catalog.hpp"

namespace kovari::shell::catalog_json {

[[noreturn]] void fail(const std::string& message, Position at) {
    throw CatalogError(message + " at line " + std::to_string(at.line) + " column " +
                       std::to_string(at.column));
}

namespace {

constexpr int kMaxDepth = 64;

// An input iterator over the text that counts the bytes the lexer has taken.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    std::size_t* taken = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        ++*taken;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the tree from the parser's events. At each event the lexer has just read the event's
// token (and, after a number, one byte more), which places the token in the text.
class TreeBuilder {
public:
    using json = nlohmann::json;

    explicit TreeBuilder(std::string_view text) : text_(text) {}

    CountingIterator begin() { return {text_.data(), &taken_}; }
    CountingIterator end() { return {text_.data() + text_.size(), &taken_}; }

    Value take_root() { return std::move(root_); }

    bool null() { return scalar(Value::Type::Null, taken_ - 4, taken_); }
    bool boolean(bool value) {
        const std::size_t start = taken_ - (value ? 4 : 5);
        if (!scalar(Value::Type::Bool, start, taken_)) return false;
        last().boolean = value;
        return true;
    }
    bool number_integer(json::number_integer_t) { return number(); }
    bool number_unsigned(json::number_unsigned_t) { return number(); }
    bool number_float(json::number_float_t, const std::string&) { return number(); }
    bool string(std::string& value) {
        if (!scalar(Value::Type::String, string_start(), taken_)) return false;
        last().text = std::move(value);
        return true;
    }
    bool binary(json::binary_t&) { return false; }  // never in JSON text

    bool start_object(std::size_t) { return open(Value::Type::Object); }
    bool start_array(std::size_t) { return open(Value::Type::Array); }
    bool key(std::string& name) {
        Value& object = *open_.back();
        object.keyAt.push_back(position(string_start()));
        object.members.push_back({std::move(name), Value{}});
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& error) {
        const std::string what = error.what();
        if (what.find("expected end of input") != std::string::npos)
            fail("trailing characters", position(at > 0 ? at - 1 : 0));
        // nlohmann's reason, without its own prefix and position.
        const std::size_t colon = what.find(": ");
        fail(colon == std::string::npos ? what : what.substr(colon + 2),
             position(at > 0 ? at - 1 : 0));
    }

private:
    // The line and column of a byte offset: lines end at '\n', columns count characters.
    Position position(std::size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset < counted_) {
            counted_ = 0;
            at_ = Position{};
        }
        for (; counted_ < offset; ++counted_) {
            const auto c = static_cast<unsigned char>(text_[counted_]);
            if (c == '\n') {
                ++at_.line;
                at_.column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++at_.column;
            }
        }
        return at_;
    }

    // The opening quote of the string token that ends just before taken_.
    std::size_t string_start() const {
        std::size_t i = taken_ - 1;  // the closing quote
        while (i > 0) {
            --i;
            if (text_[i] != '"') continue;
            std::size_t slashes = 0;
            while (i >= slashes + 1 && text_[i - slashes - 1] == '\\') ++slashes;
            if (slashes % 2 == 0) return i;
        }
        return 0;
    }

    bool number() {
        std::size_t end = std::min(taken_, text_.size());
        if (end > 0 && !is_number_byte(text_[end - 1])) --end;  // the byte read past it
        std::size_t start = end;
        while (start > 0 && is_number_byte(text_[start - 1])) --start;
        if (!scalar(Value::Type::Number, start, end)) return false;
        last().text = std::string(text_.substr(start, end - start));
        return true;
    }

    // The slot for the next value: the root, a new element, or the member its key made.
    Value& slot() {
        if (open_.empty()) return root_;
        Value& parent = *open_.back();
        if (parent.type == Value::Type::Array) return parent.elements.emplace_back();
        return parent.members.back().second;
    }

    bool scalar(Value::Type type, std::size_t start, std::size_t end) {
        Value& value = slot();
        value.type = type;
        value.at = position(start);
        value.end = position(end);
        last_ = &value;
        return true;
    }

    Value& last() { return *last_; }

    bool open(Value::Type type) {
        Value& value = slot();
        value.type = type;
        value.at = position(taken_ - 1);
        if (static_cast<int>(open_.size()) >= kMaxDepth + 1)
            fail("recursion limit exceeded", value.at);
        open_.push_back(&value);
        return true;
    }

    bool close() {
        open_.back()->end = position(taken_);
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    std::size_t taken_ = 0;
    Value root_;
    // The objects and arrays being read, outermost first. A pointer stays valid while its
    // value is open: only the innermost open value gains members or elements.
    std::vector<Value*> open_;
    Value* last_ = nullptr;
    std::size_t counted_ = 0;  // position() goes forward from the last offset it was asked
    Position at_;
};

}  // namespace

Value parse_document(std::string_view text) {
    TreeBuilder builder(text);
    nlohmann::json::sax_parse(builder.begin(), builder.end(), &builder);
    return builder.take_root();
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

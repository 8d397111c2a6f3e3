// The catalog's JSON reader: nlohmann's strict parser, its events made into a tree that keeps the
// line and column of every value and key, duplicate keys and member order, so that the record
// decoders can refuse them and say where.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::shell::catalog_json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct Member;

// One parsed JSON value with where it started; members keep text order and duplicates.
struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    Position at;
    Position end;
    bool boolean = false;
    std::string text;  // string contents, or the number as written
    std::vector<Value> elements;
    std::vector<Member>
        members;  // a pair of a Value's own type is not allowed before it is complete
    std::vector<Position> keyAt;
};

struct Member {
    std::string first;  // the key
    Value second;
};

// Throws CatalogError with " at line L column C" after the message.
[[noreturn]] void fail(const std::string& message, Position at);

// The one JSON value of `text` (white space around it allowed; nesting at most 64 deep). Throws
// CatalogError at the first fault: syntax, trailing characters, invalid UTF-8 or escapes.
[[nodiscard]] Value parse_document(std::string_view text);

// A value as the error messages name it: "integer `3`", "string \"x\"", "map", ...
[[nodiscard]] std::string describe(const Value& v);

}  // namespace kovari::shell::catalog_json

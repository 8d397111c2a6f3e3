// OrderedJSON: a JSON value whose objects keep member order, printed the way Python's str() prints.
//
// Its own lenient parser (numbers like "+1", "01", ".5" are read); anything that is not exactly one
// value gives none, never an exception. Nesting deeper than maxDepth gives none as well.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kovari {

class OrderedJSON {
public:
    using Member = std::pair<std::string, OrderedJSON>;
    using Object = std::vector<Member>;
    using Array = std::vector<OrderedJSON>;
    enum class Kind { object, array, string, number, boolean, null };

    // Deeper nesting than this is refused (the parser is recursive).
    static constexpr std::size_t maxDepth = 256;

    OrderedJSON() = default;  // null
    static OrderedJSON makeObject(Object members);
    static OrderedJSON makeArray(Array elements);
    static OrderedJSON makeString(std::string text);
    static OrderedJSON makeNumber(double value);
    static OrderedJSON makeBool(bool value);
    static OrderedJSON makeNull();

    // The whole text as one JSON value (surrounding whitespace allowed); none otherwise.
    static std::optional<OrderedJSON> parse(std::string_view text);

    Kind kind() const;
    std::optional<std::string> string() const;
    std::optional<Array> array() const;
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    bool isNull() const { return kind() == Kind::null; }
    // The members in order; empty for every other kind.
    const Object& pairs() const;
    // The elements in order; empty for every other kind.
    const Array& elements() const;
    // The value of the first member with this key; none (nullptr) for a missing key or a
    // non-object.
    const OrderedJSON* find(std::string_view key) const;
    std::optional<OrderedJSON> operator[](std::string_view key) const;

    // Python's str(): strings bare, 3.0 -> "3", true -> "True", null -> "None", dicts and lists
    // with their strings in apostrophes and nothing escaped.
    std::string pythonString() const;
    // The element form inside containers: a string in apostrophes, otherwise pythonString().
    std::string pythonRepr() const;

    // Structural equality; member order matters; NaN is never equal; 0 == -0.
    bool operator==(const OrderedJSON& other) const;

private:
    using Value = std::variant<std::nullptr_t, bool, double, std::string, Array, Object>;
    explicit OrderedJSON(Value value) : value_(std::move(value)) {}
    Value value_ = nullptr;
};

}  // namespace kovari

// YAMLValue: the tree the YAML reader produces (map, list, string, other, date, null).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovari {

class YAMLValue {
public:
    enum class Kind { map, list, string, other, date, null };
    using Pair = std::pair<std::string, YAMLValue>;

    YAMLValue() = default;  // null
    static YAMLValue map(std::vector<Pair> pairs);
    static YAMLValue list(std::vector<YAMLValue> items);
    static YAMLValue string(std::string text);
    // A plain scalar typed as boolean, integer or float, as Python prints it ("True", "31", "1.5"),
    // with the scalar as written ("true", "0x1F"); the source defaults to the text.
    static YAMLValue other(std::string text, std::optional<std::string> source = std::nullopt);
    static YAMLValue date(std::string text);
    static YAMLValue null() { return {}; }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }
    // The pairs of a map, or null for every other case.
    const std::vector<Pair>* pairs() const { return kind_ == Kind::map ? &pairs_ : nullptr; }
    // The value of the last pair with exactly this key; null when there is none or this is no map.
    const YAMLValue* operator[](std::string_view key) const;
    // The items of a list, or null.
    const std::vector<YAMLValue>* items() const { return kind_ == Kind::list ? &items_ : nullptr; }
    // The text of the string case only.
    const std::string* string() const { return kind_ == Kind::string ? &text_ : nullptr; }
    // The text of a string, other or date value; empty for the rest.
    const std::string& text() const { return text_; }
    // The scalar as the document wrote it: differs from text() only for the other case.
    const std::string& source() const { return source_ ? *source_ : text_; }
    // Whether the needle occurs in any map key or scalar text anywhere in the tree.
    bool mentions(std::string_view needle) const;

    // Equal case and payloads; the source of an other value is no part of its value.
    bool operator==(const YAMLValue& other) const;

private:
    Kind kind_ = Kind::null;
    std::string text_;
    std::optional<std::string> source_;
    std::vector<Pair> pairs_;
    std::vector<YAMLValue> items_;
};

}  // namespace kovari

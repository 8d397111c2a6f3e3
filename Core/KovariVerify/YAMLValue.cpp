// YAMLValue: construction and lookups.
#include "KovariVerify/YAMLValue.hpp"

namespace kovari {

YAMLValue YAMLValue::map(std::vector<Pair> pairs) {
    YAMLValue value;
    value.kind_ = Kind::map;
    value.pairs_ = std::move(pairs);
    return value;
}

YAMLValue YAMLValue::list(std::vector<YAMLValue> items) {
    YAMLValue value;
    value.kind_ = Kind::list;
    value.items_ = std::move(items);
    return value;
}

YAMLValue YAMLValue::string(std::string text) {
    YAMLValue value;
    value.kind_ = Kind::string;
    value.text_ = std::move(text);
    return value;
}

// Retags a value made by string(). With "31" and "31" source_ stays unset and source() falls back
// to text_; with "True" and "true" it holds "true".
YAMLValue YAMLValue::other(std::string text, std::optional<std::string> source) {
    YAMLValue value = string(std::move(text));
    value.kind_ = Kind::other;
    // Compares with value.text_, because `text` has already been moved from.
    if (source && *source != value.text_) value.source_ = std::move(source);
    return value;
}

// Payloads a kind does not use stay empty, so comparing them all is harmless. Pairs compare in
// order: the same keys in another order make unequal maps.
bool YAMLValue::operator==(const YAMLValue& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && pairs_ == other.pairs_ &&
           items_ == other.items_;
}

YAMLValue YAMLValue::date(std::string text) {
    YAMLValue value = string(std::move(text));
    value.kind_ = Kind::date;
    return value;
}

const YAMLValue* YAMLValue::operator[](std::string_view key) const {
    if (kind_ != Kind::map) return nullptr;
    // Backwards, so a repeated key yields its last value: a: 1, a: 2 gives 2. The pointer refers
    // into pairs_ and lives no longer than this value.
    for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

bool YAMLValue::mentions(std::string_view needle) const {
    switch (kind_) {
        case Kind::map:
            // Goes through every pair, including earlier duplicates that operator[] passes over.
            for (const Pair& pair : pairs_)
                if (pair.first.find(needle) != std::string::npos || pair.second.mentions(needle))
                    return true;
            return false;
        case Kind::list:
            for (const YAMLValue& item : items_)
                if (item.mentions(needle)) return true;
            return false;
        case Kind::null:
            return false;
        default:
            // Looks at text_ alone: an other value "31" written "0x1F" does not mention "0x".
            return text_.find(needle) != std::string::npos;
    }
}

}  // namespace kovari

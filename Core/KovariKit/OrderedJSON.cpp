#include "KovariKit/OrderedJSON.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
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
std::optional<OrderedJSON> OrderedJSON::parse(std::string_view) {
    return std::nullopt;
}
OrderedJSON::Kind OrderedJSON::kind() const {
    return Kind::null;
}
std::optional<std::string> OrderedJSON::string() const {
    return std::nullopt;
}
std::optional<OrderedJSON::Array> OrderedJSON::array() const {
    return std::nullopt;
}
std::optional<double> OrderedJSON::number() const {
    return std::nullopt;
}
std::optional<bool> OrderedJSON::boolean() const {
    return std::nullopt;
}
const OrderedJSON::Object& OrderedJSON::pairs() const {
    static const Object none;
    return none;
}
const OrderedJSON::Array& OrderedJSON::elements() const {
    static const Array none;
    return none;
}
const OrderedJSON* OrderedJSON::find(std::string_view) const {
    return nullptr;
}
std::optional<OrderedJSON> OrderedJSON::operator[](std::string_view) const {
    return std::nullopt;
}
std::string OrderedJSON::pythonString() const {
    return "None";
}
std::string OrderedJSON::pythonRepr() const {
    return "None";
}
bool OrderedJSON::operator==(const OrderedJSON&) const {
    return false;
}

}  // namespace kovari

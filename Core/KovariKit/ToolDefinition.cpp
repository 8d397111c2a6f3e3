#include "KovariKit/ToolDefinition.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
std::optional<ToolDefinition::Parameter::Kind> ToolDefinition::Parameter::kindFrom(
    std::string_view) {
    return std::nullopt;
}
std::string_view ToolDefinition::Parameter::kindText(Kind) {
    return "string";
}
nlohmann::json ToolDefinition::schema() const {
    return nlohmann::json::object();
}
ToolArgument ToolArgument::fromJSON(const nlohmann::json&) {
    return ofOther("(object)");
}
std::optional<std::string> ToolArgument::string() const {
    return std::nullopt;
}
std::optional<std::int64_t> ToolArgument::integer() const {
    return std::nullopt;
}
std::optional<bool> ToolArgument::boolean() const {
    return std::nullopt;
}
bool ToolArgument::operator==(const ToolArgument& other) const {
    return value_ == other.value_;
}
ToolInvocation ToolInvocation::fromJSON(std::string name, std::string_view) {
    return {std::move(name), {}};
}

}  // namespace kovari

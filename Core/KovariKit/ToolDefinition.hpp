// The tool-calling vocabulary: tool definitions with their function-calling schema, the arguments a
// model gives and their coercion, and one requested call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovari {

struct ToolDefinition {
    struct Parameter {
        enum class Kind { string, integer, boolean };
        std::string name;
        Kind kind = Kind::string;
        std::string description;
        bool required = false;
        std::vector<std::string> choices;  // empty: any value

        // "string", "integer", "boolean"; none for any other text.
        static std::optional<Kind> kindFrom(std::string_view text);
        static std::string_view kindText(Kind kind);
        bool operator==(const Parameter&) const = default;
    };

    std::string name;
    std::string description;
    std::vector<Parameter> parameters;

    // {"type":"function","function":{"name","description","parameters":{"type":"object",
    // "properties":{...},"required":[...]}}}; "required" is always present, "enum" only with
    // choices.
    nlohmann::json schema() const;
    bool operator==(const ToolDefinition&) const = default;
};

// One argument value as the model gave it.
class ToolArgument {
public:
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };
    using Value = std::variant<std::string, std::int64_t, double, bool, Other>;
    enum class Kind { string, integer, real, boolean, other };  // real: the case `double`

    static ToolArgument ofString(std::string text) { return ToolArgument(Value(std::move(text))); }
    static ToolArgument ofInteger(std::int64_t value) { return ToolArgument(Value(value)); }
    static ToolArgument ofDouble(double value) { return ToolArgument(Value(value)); }
    static ToolArgument ofBoolean(bool value) { return ToolArgument(Value(value)); }
    static ToolArgument ofOther(std::string text) {
        return ToolArgument(Value(Other{std::move(text)}));
    }

    // Boolean, exact 64-bit integer (also an integral number such as 20.0), double, string; any
    // other value is other "(object)".
    static ToolArgument fromJSON(const nlohmann::json& value);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }

    std::optional<std::string> string() const;
    std::optional<std::int64_t> integer() const;
    std::optional<bool> boolean() const;

    // Same case and equal payload; doubles as numbers (NaN never equal).
    bool operator==(const ToolArgument& other) const;

private:
    explicit ToolArgument(Value value) : value_(std::move(value)) {}
    Value value_;
};

struct ToolInvocation {
    std::string name;
    std::map<std::string, ToolArgument> arguments;

    // The arguments decoded from the model's JSON object text; any failure gives no arguments.
    static ToolInvocation fromJSON(std::string name, std::string_view argumentsJSON);
    bool operator==(const ToolInvocation&) const = default;
};

}  // namespace kovari

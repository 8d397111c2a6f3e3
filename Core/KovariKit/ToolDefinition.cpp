/*
 * Converts in both directions between typed tool data and the JSON that a model reads and writes.
 * schema() builds the function-calling description of a tool. ToolInvocation::fromJSON parses a
 * model's argument text and hands each member to ToolArgument::fromJSON, which settles on one
 * variant case; string(), integer() and boolean() later coerce that case or return none.
 * wholeNumber serves both decoding and coercion, so 20.0 reads as the integer 20 whether it came
 * from JSON or from ofDouble.
 */
#include "KovariKit/ToolDefinition.hpp"

#include <charconv>
#include <cmath>

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// Indexed by the numeric value of Kind, so the order here must follow the enumerators. kindFrom
// also stops at a literal 3, which has to grow along with this table.
constexpr std::string_view kindTexts[] = {"string", "integer", "boolean"};

// The integer value of a double without a fractional part inside the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // The bounds are -2^63 and 2^63, both exact as doubles. The upper test is >= because INT64_MAX
    // itself has no double: it rounds up to 2^63, and casting that to int64 is undefined.
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// An optional sign and decimal digits, nothing else; none outside the 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars accepts a minus but no plus, so the plus is removed by hand. Without the second
    // test "+-5" would then read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use: "12abc" yields 12 with end at the
    // 'a', so the end must be checked as well as the error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ToolDefinition::Parameter::Kind> ToolDefinition::Parameter::kindFrom(
    std::string_view text) {
    for (int k = 0; k < 3; ++k) {
        if (kindTexts[k] == text) return static_cast<Kind>(k);
    }
    return std::nullopt;
}

std::string_view ToolDefinition::Parameter::kindText(Kind kind) {
    return kindTexts[static_cast<int>(kind)];
}

nlohmann::json ToolDefinition::schema() const {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const Parameter& parameter : parameters) {
        nlohmann::json property{{"type", Parameter::kindText(parameter.kind)},
                                {"description", parameter.description}};
        if (!parameter.choices.empty()) property["enum"] = parameter.choices;
        // Properties are keyed by parameter name and nlohmann::json sorts its keys, so only the
        // required array keeps the order of declaration.
        properties[parameter.name] = std::move(property);
        if (parameter.required) required.push_back(parameter.name);
    }
    // nlohmann reads a brace list as an object when each element is a pair starting with a string;
    // an element of another shape would turn that level into an array.
    return {{"type", "function"},
            {"function",
             {{"name", name},
              {"description", description},
              {"parameters",
               {{"type", "object"}, {"properties", properties}, {"required", required}}}}}};
}

// An integral number written as a float (20.0) counts as an integer: models write counts so.
ToolArgument ToolArgument::fromJSON(const nlohmann::json& value) {
    if (value.is_boolean()) return ofBoolean(value.get<bool>());
    // Must come before is_number_integer(), which is also true for unsigned numbers.
    // 9223372036854775809 is above INT64_MAX and becomes the nearest double, 9223372036854775808.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return ofInteger(static_cast<std::int64_t>(u));
        return ofDouble(static_cast<double>(u));
    }
    if (value.is_number_integer()) return ofInteger(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (const auto whole = wholeNumber(d)) return ofInteger(*whole);
        return ofDouble(d);
    }
    if (value.is_string()) return ofString(value.get<std::string>());
    // Null, arrays and objects end here. Their content is dropped, and all three readings of such
    // an argument return none.
    return ofOther("(object)");
}

std::optional<std::string> ToolArgument::string() const {
    // kind() is the variant's index cast to Kind, so each std::get matches its case only while
    // Kind and Value list their cases in the same order.
    switch (kind()) {
        case Kind::string:
            return std::get<std::string>(value_);
        case Kind::integer:
            return std::to_string(std::get<std::int64_t>(value_));
        case Kind::real: {
            const double d = std::get<double>(value_);
            if (const auto whole = wholeNumber(d)) return std::to_string(*whole);
            return pyFloatRepr(d);
        }
        case Kind::boolean:
            return std::get<bool>(value_) ? "true" : "false";
        case Kind::other:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> ToolArgument::integer() const {
    switch (kind()) {
        case Kind::string:
            return decimalInteger(trimSpacesAndTabs(std::get<std::string>(value_)));
        case Kind::integer:
            return std::get<std::int64_t>(value_);
        case Kind::real:
            return wholeNumber(std::get<double>(value_));
        case Kind::boolean:
        case Kind::other:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> ToolArgument::boolean() const {
    switch (kind()) {
        case Kind::string: {
            // Case is ignored but spaces are not trimmed, in contrast to integer(): "YES" is true,
            // " yes" gives none.
            const std::string word = lowercased(std::get<std::string>(value_));
            if (word == "true" || word == "yes" || word == "1") return true;
            if (word == "false" || word == "no" || word == "0") return false;
            return std::nullopt;
        }
        case Kind::integer:
            return std::get<std::int64_t>(value_) != 0;
        case Kind::boolean:
            return std::get<bool>(value_);
        // A JSON 1.0 does not reach this case, since fromJSON has already stored it as the integer
        // 1, which reads as true.
        case Kind::real:
        case Kind::other:
            return std::nullopt;
    }
    return std::nullopt;
}

// std::variant compares doubles with ==, so NaN never equals itself.
bool ToolArgument::operator==(const ToolArgument& other) const {
    return value_ == other.value_;
}

ToolInvocation ToolInvocation::fromJSON(std::string name, std::string_view argumentsJSON) {
    ToolInvocation invocation{std::move(name), {}};
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // and the invocation keeps its name with no arguments.
    const nlohmann::json parsed = nlohmann::json::parse(argumentsJSON, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return invocation;
    for (const auto& [key, value] : parsed.items()) {
        // ToolArgument has no default constructor, which rules out operator[] on the map.
        invocation.arguments.insert_or_assign(key, ToolArgument::fromJSON(value));
    }
    return invocation;
}

}  // namespace kovari

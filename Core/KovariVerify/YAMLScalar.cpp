// YAML 1.1 typing of plain scalars, rendered as Python prints the typed values.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/MiniYAML.hpp"

namespace kovari::MiniYAML {
namespace {

const Rx& nullRx() {
    static const Rx rx(R"re(\A(?:~|null|Null|NULL|)\z)re");
    return rx;
}
const Rx& boolRx() {
    static const Rx rx(
        R"re(\A(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)\z)re");
    return rx;
}
const Rx& intRx() {
    static const Rx rx(
        R"re(\A(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)\z)re");
    return rx;
}
const Rx& floatRx() {
    static const Rx rx(
        R"re(\A(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))\z)re");
    return rx;
}
const Rx& timestampRx() {
    static const Rx rx(
        R"re(\A(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)\z)re");
    return rx;
}

std::string withoutUnderscores(std::string_view text) {
    return replacedAll(text, "_", "");
}

// Reads all of `digits` in `base` as a magnitude no larger than INT64_MAX.
std::optional<std::uint64_t> readMagnitude(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value;
}

// Out of range reads as Python reads it: infinity, or zero with the sign.
std::optional<double> readDouble(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // strtod gives the infinity, the signed zero or the subnormal value; the C locale keeps
        // the decimal point a point.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        return strtod_l(std::string(text).c_str(), nullptr, cLocale);
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

// Base 60, summing part × 60^k from the right: 1:30.5 is 90.5.
std::optional<double> sexagesimal(std::string_view text) {
    double sign = 1;
    if (text.starts_with('-') || text.starts_with('+')) {
        if (text.front() == '-') sign = -1;
        text.remove_prefix(1);
    }
    double value = 0;
    for (const std::string& part : splitOn(text, ":")) {
        if (part.empty()) continue;
        auto number = readDouble(part);
        if (!number) return std::nullopt;
        value = value * 60 + *number;
    }
    return sign * value;
}

std::string floatText(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
        return buffer;
    }
    return pyFloatRepr(value);
}

std::string pythonFloat(std::string_view text) {
    std::string t = lowercased(withoutUnderscores(text));
    if (t.ends_with(".inf")) return t.starts_with('-') ? "-inf" : "inf";
    if (t.ends_with(".nan")) return "nan";
    std::optional<double> value = t.find(':') != std::string::npos ? sexagesimal(t) : readDouble(t);
    return floatText(value.value_or(0.0));
}

}  // namespace

std::optional<std::string> pythonInt(std::string_view text) {
    std::string t = withoutUnderscores(text);
    std::string sign;
    if (t.starts_with('-') || t.starts_with('+')) {
        if (t.front() == '-') sign = "-";
        t.erase(0, 1);
    }
    std::optional<std::uint64_t> value;
    if (t.starts_with("0b")) {
        value = readMagnitude(std::string_view(t).substr(2), 2);
    } else if (t.starts_with("0x")) {
        value = readMagnitude(std::string_view(t).substr(2), 16);
    } else if (t.find(':') != std::string::npos) {
        const std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
        std::uint64_t total = 0;
        for (const std::string& part : splitOn(t, ":")) {
            if (part.empty()) continue;
            std::uint64_t digit = readMagnitude(part, 10).value_or(0);
            if (total > (limit - digit) / 60) return std::nullopt;
            total = total * 60 + digit;
        }
        value = total;
    } else if (t.starts_with('0') && t.size() >= 2) {
        value = readMagnitude(std::string_view(t).substr(1), 8);
    } else {
        value = readMagnitude(t, 10);
    }
    if (!value) return std::nullopt;
    if (*value == 0) return "0";
    return sign + std::to_string(*value);
}

YAMLValue resolve(std::string_view text) {
    if (nullRx().match(text)) return YAMLValue::null();
    if (boolRx().match(text)) {
        std::string lower = lowercased(text);
        bool truth = lower == "yes" || lower == "true" || lower == "on";
        return YAMLValue::other(truth ? "True" : "False", std::string(text));
    }
    if (intRx().match(text)) {
        if (auto number = pythonInt(text)) return YAMLValue::other(*number, std::string(text));
    }
    if (floatRx().match(text)) return YAMLValue::other(pythonFloat(text), std::string(text));
    if (timestampRx().match(text)) return YAMLValue::date(std::string(text));
    return YAMLValue::string(std::string(text));
}

}  // namespace kovari::MiniYAML

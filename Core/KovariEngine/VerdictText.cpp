/*
 * Turns a verdict into one line of text by trying the result's alternatives in turn and writing
 * the first that matches. Free text goes through one quoting helper, so a message with line breaks
 * still stays on a single line.
 */
#include "KovariEngine/VerdictText.hpp"

namespace kovari {

namespace {

// Escapes quotes, backslashes, line feeds, carriage returns and tabs; other bytes, including those
// of multi-byte UTF-8 characters, pass unchanged. The text a"b becomes "a\"b" with its outer
// quotes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// Written only when something went unchecked, so the older forms stay as they were.
std::string uncheckedPart(const std::string& unchecked) {
    // Brings its own leading comma, so callers append it straight after the last field: "x" gives
    // , unchecked: "x" and an empty text gives nothing.
    return unchecked.empty() ? std::string() : ", unchecked: " + quoted(unchecked);
}

}  // namespace

std::string textualForm(const VerifyResult& result) {
    if (const auto* v = result.get<VerifyResult::Passed>()) {
        return "passed(tool: " + quoted(v->tool) + uncheckedPart(v->unchecked) + ")";
    }
    if (const auto* v = result.get<VerifyResult::FixedAndPassed>()) {
        return "fixedAndPassed(tool: " + quoted(v->tool) + ", fixes: " + std::to_string(v->fixes) +
               uncheckedPart(v->unchecked) + ")";
    }
    if (const auto* v = result.get<VerifyResult::Warning>()) {
        return "warning(tool: " + quoted(v->tool) + ", message: " + quoted(v->message) +
               uncheckedPart(v->unchecked) + ")";
    }
    // This form has no unchecked part; the error count comes last, unquoted.
    if (const auto* v = result.get<VerifyResult::Failed>()) {
        return "failed(tool: " + quoted(v->tool) + ", message: " + quoted(v->message) +
               ", errors: " + std::to_string(v->errors) + ")";
    }
    if (const auto* v = result.get<VerifyResult::NotVerified>()) {
        return "notVerified(reason: " + quoted(v->reason) + ")";
    }
    // Reached by whatever matched none of the alternatives above, so a new alternative needs its
    // own branch or it prints as stopped.
    return "stopped";
}

}  // namespace kovari

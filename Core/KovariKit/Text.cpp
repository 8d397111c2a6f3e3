#include "KovariKit/Text.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
std::string sanitizeUtf8(std::string_view bytes) {
    return std::string(bytes);
}
bool isValidUtf8(std::string_view) {
    return true;
}
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    return static_cast<unsigned char>(text[pos++]);
}
void appendUtf8(std::string& out, char32_t scalar) {
    out.push_back(static_cast<char>(scalar));
}
std::u32string toScalars(std::string_view) {
    return {};
}
std::string fromScalars(std::u32string_view) {
    return {};
}
std::vector<std::string> graphemes(std::string_view) {
    return {};
}
std::string lowercased(std::string_view text) {
    return std::string(text);
}
std::string uppercased(std::string_view text) {
    return std::string(text);
}
bool pyIsSpace(char32_t) {
    return false;
}
bool isWhiteSpace(char32_t) {
    return false;
}
bool isSpaceOrTab(char32_t) {
    return false;
}
bool isLineBreak(char32_t) {
    return false;
}
std::string stripWhiteSpace(std::string_view text) {
    return std::string(text);
}
std::string trimSpacesAndTabs(std::string_view text) {
    return std::string(text);
}
std::int64_t pyCount(std::string_view text) {
    return static_cast<std::int64_t>(text.size());
}
std::string py(std::string_view text, std::int64_t) {
    return std::string(text);
}
std::string pySuffix(std::string_view text, std::int64_t) {
    return std::string(text);
}
std::string pyStrip(std::string_view text) {
    return std::string(text);
}
std::string pyLStrip(std::string_view text, std::string_view) {
    return std::string(text);
}
std::string pyRStrip(std::string_view text, std::string_view) {
    return std::string(text);
}
std::vector<std::string> pyWords(std::string_view) {
    return {};
}
std::vector<std::string> pyLines(std::string_view) {
    return {};
}
std::string firstLine(std::string_view text) {
    return std::string(text);
}
bool pyLess(std::string_view a, std::string_view b) {
    return a < b;
}
std::string pyRepr(const std::vector<std::string>&) {
    return "[]";
}
std::string pyFloatRepr(double) {
    return "0.0";
}
std::vector<std::string> splitOn(std::string_view text, std::string_view) {
    return {std::string(text)};
}
std::string joined(const std::vector<std::string>&, std::string_view) {
    return {};
}
std::string replacedAll(std::string_view text, std::string_view, std::string_view) {
    return std::string(text);
}

}  // namespace kovari

#include "KovariKit/Rx.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
RxMatch::RxMatch(Range range, std::vector<std::optional<Range>> groups,
                 std::shared_ptr<const std::string> source)
    : range_(range), groups_(std::move(groups)), source_(std::move(source)) {}
std::optional<std::string> RxMatch::group(std::size_t) const {
    return std::nullopt;
}
std::string RxMatch::text() const {
    return {};
}
std::int64_t RxMatch::length() const {
    return 0;
}
std::string RxMatch::before() const {
    return {};
}
std::string RxMatch::after() const {
    return {};
}
bool RxMatch::operator==(const RxMatch& other) const {
    return range_ == other.range_;
}

Rx::Rx(std::string_view pattern, Options) : pattern_(pattern) {}
Rx Rx::i(std::string_view pattern) {
    return Rx(pattern, caseInsensitive);
}
std::string Rx::escape(std::string_view text) {
    return std::string(text);
}
Rx Rx::withTimeLimit(std::int32_t) const {
    return *this;
}
bool Rx::search(std::string_view) const {
    return false;
}
bool Rx::match(std::string_view) const {
    return false;
}
std::int64_t Rx::count(std::string_view) const {
    return 0;
}
std::optional<std::string> Rx::first(std::string_view) const {
    return std::nullopt;
}
std::vector<std::string> Rx::findAll(std::string_view) const {
    return {};
}
std::vector<RxMatch> Rx::matches(std::string_view) const {
    return {};
}
std::optional<RxMatch> Rx::find(std::string_view) const {
    return std::nullopt;
}
std::optional<RxMatch> Rx::at(std::string_view) const {
    return std::nullopt;
}
std::string Rx::sub(std::string_view text, std::string_view) const {
    return std::string(text);
}
std::string Rx::sub(std::string_view text,
                    const std::function<std::string(const RxMatch&)>&) const {
    return std::string(text);
}
std::string Rx::beforeFirstMatch(std::string_view text) const {
    return std::string(text);
}

}  // namespace kovari

#include "KovariKit/SequenceMatcher.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
SequenceMatcher::SequenceMatcher(std::string_view) {}
SequenceMatcher::SequenceMatcher(std::string_view, std::string_view) {}
void SequenceMatcher::setA(std::string_view) {}
double SequenceMatcher::ratio() const {
    return 0;
}
double SequenceMatcher::quickRatio() const {
    return 0;
}
double SequenceMatcher::realQuickRatio() const {
    return 0;
}
SequenceMatcher::Block SequenceMatcher::longestMatch(std::size_t, std::size_t, std::size_t,
                                                     std::size_t) const {
    return {};
}
std::size_t SequenceMatcher::matchedCount() const {
    return 0;
}
std::vector<std::string> closeMatches(std::string_view, const std::vector<std::string>&,
                                      std::size_t, double) {
    return {};
}

}  // namespace kovari

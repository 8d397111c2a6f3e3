#include "KovariKit/LineDiff.hpp"

namespace kovari {

// Provisional body; replaced by the real implementation.
std::vector<DiffLine> LineDiff::lines(std::string_view, std::string_view, std::int64_t) {
    return {};
}

}  // namespace kovari

/*
 * Turns a requested stop into a thrown Cancelled with a fixed message.
 */
#include "KovariKit/Cancel.hpp"

namespace kovari {

const char* Cancelled::what() const noexcept {
    return "취소했어요";
}

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Cancelled();
}

}  // namespace kovari

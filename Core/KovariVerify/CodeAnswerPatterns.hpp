// The fence pattern shared by the code-block readers of CodeAnswer.
#pragma once

#include "KovariKit/Rx.hpp"
#include "KovariVerify/CodeAnswer.hpp"

namespace kovari::detail {

// "```" with an optional label, the rest of the opening line ignored, the body up to the next
// "```".
const Rx& fenceRx();
// The block of one fence match in `text`: label lower-cased, absent groups empty, no path; a fence
// indented on its line (inside a list item) gives a body with that indent removed.
CodeAnswer::Block blockOf(const RxMatch& match, std::string_view text);

}  // namespace kovari::detail

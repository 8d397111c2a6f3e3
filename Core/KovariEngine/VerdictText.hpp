// The textual form of a verdict, as `ask` prints it and the evaluation files store it:
// passed(tool: "terraform validate"), failed(tool: "x", message: "m", errors: 2), stopped.
#pragma once

#include <string>

#include "KovariKit/Answer.hpp"

namespace kovari {

std::string textualForm(const VerifyResult& result);

}  // namespace kovari

// The fenced blocks shared by the code-block readers of CodeAnswer.
#pragma once

#include <string_view>
#include <vector>

#include "KovariKit/Fences.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariVerify/CodeAnswer.hpp"

namespace kovari::detail {

// One closed fenced block of a text: the block as CodeAnswer reads it (label lower-cased, no
// path; a fence indented on its line, inside a list item, gives a body with that indent removed),
// and where it lies in the text.
struct Fenced {
    CodeAnswer::Block block;
    FencedBlock at;
};
// The closed fenced blocks of the text, in order. A shell block left open at the text's end (the
// model stopped, or the reply was cut) is the same block and comes last, read up to its last whole
// line (see CodeAnswer::Block::cut); any other block left open is not one.
std::vector<Fenced> closedFences(std::string_view text);
// A FROM line of a Dockerfile, anywhere in a text.
const Rx& dockerfileFromRx();

}  // namespace kovari::detail

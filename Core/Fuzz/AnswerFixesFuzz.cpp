// Fuzz target: what the engine does to a written answer: the fence labels, the fixing of near-miss
// dotted names against a reference text, and the line diff between a draft and its rewrite.
// Input: the answer, a NUL, then the reference (also the rewrite).
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/LineDiff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [answer, reference] = kovari::fuzz::split(kovari::fuzz::text(data, size));
    const std::string fenced = kovari::AnswerFixes::fixFences(answer);
    kovari::DottedNames names;
    for (const std::string& name : kovari::AnswerFixes::dotted().findAll(reference))
        names[name.substr(name.rfind('.') + 1)].insert(name);
    const kovari::IdentifierFixes fixed =
        kovari::AnswerFixes::fixIdentifiers(fenced, reference, names);
    (void)kovari::LineDiff::lines(answer, reference, 2);
    (void)kovari::LineDiff::lines(fenced, fixed.text, 0);
    return 0;
}

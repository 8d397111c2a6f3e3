#include "KovariKit/PreviewAnswerEngine.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
std::vector<Source> PreviewAnswerEngine::sources() {
    return {};
}
PreviewAnswerEngine::PreviewAnswerEngine(double pace) : pace_(pace) {}
AnswerStream PreviewAnswerEngine::answer(const std::string&, const std::vector<Exchange>&) {
    return AnswerStream::spawn([](Channel<AnswerEvent>&, std::stop_token) {});
}

}  // namespace kovari

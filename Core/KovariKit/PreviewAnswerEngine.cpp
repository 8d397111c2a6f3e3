/*
 * Streams a fixed demonstration answer as a series of events, from the search stage through tokens
 * and verification steps to the elapsed time. The constructor brings the pace into a usable range,
 * answer() starts play() on a stream, and play() sends the events in order with pauses between
 * them. A stop noticed at a pause or between tokens ends the stream without the closing done
 * event.
 */
#include "KovariKit/PreviewAnswerEngine.hpp"

#include <chrono>
#include <cmath>

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// Longer pauses than this help no one; the cap also keeps the millisecond arithmetic in range.
constexpr double maxPace = 3600;

// The finite test is needed because NaN <= 0 is false and would let NaN through. So -2 and
// infinity give 0, 0.5 stays, and 5000 becomes 3600.
double sanePace(double pace) {
    if (!std::isfinite(pace) || pace <= 0) return 0;
    return std::min(pace, maxPace);
}

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

void play(double pace, Channel<AnswerEvent>& out, const std::stop_token& stop) {
    const auto start = std::chrono::steady_clock::now();
    out.send(AnswerEvent::stage(AnswerStage::search, "지식베이스에서 자료를 찾는 중이에요"));
    if (pace > 0 && !sys::sleepFor(seconds(pace), stop)) return;
    out.send(AnswerEvent::sources(PreviewAnswerEngine::sources()));
    out.send(AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));
    // A pace of 1 gives 40 ms between tokens; the cast drops fractions, so a pace below 0.025
    // gives 0 ms.
    const auto tokenPause = std::chrono::milliseconds(static_cast<std::int64_t>(pace * 40));
    for (const std::string& piece : splitOn(PreviewAnswerEngine::text, " ")) {
        // At pace 0 the sleeps are skipped, so this is the check that sees a stop request.
        if (stop.stop_requested()) return;
        out.send(AnswerEvent::token(piece + " "));
        if (pace > 0 && !sys::sleepFor(tokenPause, stop)) return;
    }
    out.send(AnswerEvent::finalText(std::string(PreviewAnswerEngine::text)));
    out.send(AnswerEvent::stage(AnswerStage::verify, "terraform validate로 검증하는 중이에요"));
    out.send(AnswerEvent::verifyStep(
        {1, "출처 2건을 찾았어요", std::nullopt, VerifyStep::Kind::info, {}}));
    out.send(
        AnswerEvent::verifyStep({2, "초안을 썼어요", std::nullopt, VerifyStep::Kind::info, {}}));
    if (pace > 0 && !sys::sleepFor(seconds(pace * 1.5), stop)) return;
    out.send(AnswerEvent::verifyStep({3,
                                      "미리보기라 실제 검사는 하지 않았어요",
                                      "모델 폴더를 고르면 실제 도구로 검사해요",
                                      VerifyStep::Kind::unavailable,
                                      {}}));
    out.send(AnswerEvent::verified(VerifyResult::notVerified("미리보기 답이라 검사하지 않았어요")));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    out.send(AnswerEvent::done(elapsed.count()));
}

}  // namespace

std::vector<Source> PreviewAnswerEngine::sources() {
    // The first verify step in play() states a count of two sources, so it must follow this list.
    return {{"aws_s3_bucket", "Terraform AWS provider · 미리보기"},
            {"aws_s3_bucket_public_access_block", "Terraform AWS provider · 미리보기"}};
}

PreviewAnswerEngine::PreviewAnswerEngine(double pace) : pace_(sanePace(pace)) {}

AnswerStream PreviewAnswerEngine::answer(const std::string&, const std::vector<Exchange>&) {
    // The pace is captured by value, so the running stream does not depend on this engine staying
    // alive.
    return AnswerStream::spawn(
        [pace = pace_](Channel<AnswerEvent>& out, std::stop_token stop) { play(pace, out, stop); });
}

}  // namespace kovari

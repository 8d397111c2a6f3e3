// Speed of the text toolkit on answer-sized inputs: regex scans, difflib matching, line diffs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/LineDiff.hpp"
#include "KovariKit/SequenceMatcher.hpp"
#include "KovariKit/Text.hpp"

namespace {

// About 6 KB of Korean prose with Terraform and YAML blocks, like a long answer.
std::string sampleAnswer() {
    std::string text;
    for (int k = 0; k < 20; ++k) {
        // Only the number after "b" differs between rounds, b0 to b19; the prose, the fence and
        // the bucket line repeat. Each round adds six lines, so the text has 120.
        text +=
            "버킷을 만들고 spec.template.spec.containers 값을 확인해요.\n```hcl\nresource "
            "\"aws_s3_bucket\" \"b" +
            std::to_string(k) + "\" {\n  bucket = \"logs\"\n}\n```\n";
    }
    return text;
}

void BM_FixFences(benchmark::State& state) {
    const std::string answer = sampleAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(kovari::AnswerFixes::fixFences(answer));
}
BENCHMARK(BM_FixFences);

void BM_FixIdentifiers(benchmark::State& state) {
    const std::string answer = sampleAnswer();
    // The map leads from a short name to its full dotted path, and that full path already stands
    // in all 20 prose lines of the answer.
    const kovari::DottedNames names{{"containers", {"spec.template.spec.containers"}}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kovari::AnswerFixes::fixIdentifiers(answer, answer, names));
    }
}
BENCHMARK(BM_FixIdentifiers);

void BM_CloseMatches(benchmark::State& state) {
    std::vector<std::string> candidates;
    // The misspelt query lacks one "e" of aws_s3_bucket_17, which is in the list at 100 and at
    // 5,000 candidates. By difflib's ratio the two score 2 × 15 / (15 + 16), about 0.97, well
    // above 0.6.
    for (int k = 0; k < state.range(0); ++k)
        candidates.push_back("aws_s3_bucket_" + std::to_string(k));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kovari::closeMatches("aws_s3_buckt_17", candidates, 3, 0.6));
    }
}
BENCHMARK(BM_CloseMatches)->Arg(100)->Arg(5000);

void BM_LineDiff(benchmark::State& state) {
    const std::string before = sampleAnswer();
    // "logs" occurs once per block, so 20 single lines change with five equal lines between
    // neighbours.
    const std::string after = kovari::replacedAll(before, "logs", "audit-logs");
    for (auto _ : state) benchmark::DoNotOptimize(kovari::LineDiff::lines(before, after, 2));
}
BENCHMARK(BM_LineDiff);

void BM_PyWords(benchmark::State& state) {
    const std::string answer = sampleAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(kovari::pyWords(answer));
}
BENCHMARK(BM_PyWords);

}  // namespace

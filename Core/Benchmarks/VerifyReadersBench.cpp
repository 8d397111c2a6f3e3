// Verification's pure readers on large model-written inputs: a 1 MB bash script through the shell
// reader, and a large workflow through the YAML reader; and on small hostile ones: variables that
// double, an alias bomb, a flow mapping of 50,000 keys, 800 run steps under 800 env entries.
//
//   kovari-bench --benchmark_filter=Verify
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "HostileBench.hpp"
#include "KovariVerify/CodeAnswer.hpp"
#include "KovariVerify/MiniYAML.hpp"
#include "KovariVerify/Shell.hpp"

namespace {

std::string megabyteScript() {
    // The body names $REGION before the script assigns it, but the assignment comes ahead of the
    // first call, so in shell order each call sees eu-west-1.
    std::string script = "deploy() {\n  aws s3 cp \"$1\" s3://bucket/ --region $REGION\n}\n";
    script += "REGION=eu-west-1\nB=$(date)\n";
    // The size is tested before each append, so the script ends at 1 MiB or less than one line
    // above it. A line is 64 bytes, which makes about 16,000 calls, each with a list, a pipe, two
    // redirections and a comment.
    while (script.size() < (1u << 20))
        script += "deploy file.txt && echo \"$B\" | grep -q x 2>&1 >/dev/null # note\n";
    return script;
}

std::string largeWorkflow() {
    std::string text = "on:\n  push:\n    branches: [main]\njobs:\n";
    // Each job has three steps, 1,500 in all, so that plain values, a literal block, a quoted
    // string and a flow mapping all recur. The braces in "deploy {x}" are quoted and therefore
    // text, while those after env open a mapping.
    for (int job = 0; job < 500; ++job) {
        text += "  job" + std::to_string(job) + ":\n    runs-on: ubuntu-latest\n    steps:\n";
        text +=
            "      - uses: actions/checkout@v4\n      - run: |\n          make build\n"
            "          make test\n      - name: \"deploy {x}\"\n        env: {A: 1, B: yes}\n";
    }
    return text;
}

void VerifyShellMegabyteScript(benchmark::State& state) {
    const std::string script = megabyteScript();
    for (auto _ : state) benchmark::DoNotOptimize(kovari::Shell::commands(script));
    // Input size times iterations lets the library report bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(VerifyShellMegabyteScript)->Unit(benchmark::kMillisecond);

void VerifyYamlLargeWorkflow(benchmark::State& state) {
    const std::string text = largeWorkflow();
    for (auto _ : state) benchmark::DoNotOptimize(kovari::MiniYAML::load(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(VerifyYamlLargeWorkflow)->Unit(benchmark::kMillisecond);

void VerifyShellDoublingVariables(benchmark::State& state) {
    std::string script = "v0=abcdefghijklmn\n";
    // Each variable holds the one before it twice, so lengths double from the 14 characters of v0:
    // v1 is 28, and v23 would be 14 × 2^23, about 117 million, from a script of a few hundred
    // bytes.
    for (int i = 1; i < 24; ++i)
        script += "v" + std::to_string(i) + "=\"$v" + std::to_string(i - 1) + "$v" +
                  std::to_string(i - 1) + "\"\n";
    // The loop stops at i = 23, so v23 is the last variable assigned and the only one a command
    // uses.
    script += "aws s3 ls \"s3://$v23\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(kovari::Shell::commands(script));
}
BENCHMARK(VerifyShellDoublingVariables)->Unit(benchmark::kMillisecond);

void VerifyYamlAliasBomb(benchmark::State& state) {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level is a list of ten aliases to the level before. Written out in full, a0 has 10
    // items, a1 100 and a8 10^9, from 89 lines of text. An alias may only name an anchor that came
    // earlier, so the levels must be written in ascending order.
    for (int i = 1; i <= 8; ++i) {
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + "\n";
        for (int k = 0; k < 10; ++k) text += "  - *a" + std::to_string(i - 1) + "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(kovari::MiniYAML::load(text));
}
BENCHMARK(VerifyYamlAliasBomb)->Unit(benchmark::kMillisecond);

void VerifyYamlFlowMappingKeys(benchmark::State& state) {
    std::string text = "{";
    for (int i = 0; i < 50000; ++i) text += "k" + std::to_string(i) + ": 1, ";
    // This last entry repeats the key k0 with another value, so the mapping has 50,001 entries but
    // 50,000 distinct keys. It also closes the mapping after the loop's trailing comma.
    text += "k0: 2}";
    for (auto _ : state) benchmark::DoNotOptimize(kovari::MiniYAML::load(text));
}
BENCHMARK(VerifyYamlFlowMappingKeys)->Unit(benchmark::kMillisecond);

void VerifyRunStepsUnderLargeEnv(benchmark::State& state) {
    std::string text = "```yaml\non: push\nenv:\n";
    for (int i = 0; i < 800; ++i) text += "  E" + std::to_string(i) + ": v\n";
    text += "jobs:\n  a:\n    runs-on: x\n    steps:\n";
    // Step i uses only variable Ei, yet all 800 entries are in scope for it. Work that visits the
    // whole env once per step would touch 800 × 800 = 640,000 entries.
    for (int i = 0; i < 800; ++i) text += "      - run: aws s3 ls $E" + std::to_string(i) + "\n";
    text += "```\n";
    // The answer is constructed once, before the loop, so the timing covers repeated cicdCommands
    // calls on the same object and not its constructor.
    const kovari::CodeAnswer answer(text);
    for (auto _ : state) benchmark::DoNotOptimize(answer.cicdCommands());
}
BENCHMARK(VerifyRunStepsUnderLargeEnv)->Unit(benchmark::kMillisecond);

// The hostile input and its control read in the same iteration.
void hostileBesideControl(benchmark::State& state, const std::string& hostile,
                          const std::string& control,
                          const std::function<void(const std::string&)>& read) {
    // Both lambdas hold references. The callers pass temporaries, which live until the whole call
    // ends and so outlast every read.
    kovari::bench::hostileBesideControl(
        state, [&] { read(hostile); }, [&] { read(control); });
    // Only the hostile text's bytes are counted, not the control's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hostile.size()));
}

void readShell(const std::string& script) {
    benchmark::DoNotOptimize(kovari::Shell::commands(script));
}

// A function body of 1,300 "$1" called with 4 KB (an 8 KB answer), and of 13,000 (a 44 KB one).
void HostileShellFunctionArguments(benchmark::State& state) {
    // The arguments are the number of references, then the argument's length in bytes. Putting the
    // argument in place of each reference gives 1300 × 4096, about 5.3 MB, and 13000 × 4096, about
    // 53 MB.
    const int references = static_cast<int>(state.range(0));
    const auto argument = static_cast<std::size_t>(state.range(1));
    hostileBesideControl(state, kovari::bench::functionArgumentScript(references, argument),
                         kovari::bench::functionArgumentControl(references, argument), readShell);
}
BENCHMARK(HostileShellFunctionArguments)
    ->Args({1300, 4096})
    ->Args({2000, 4000})
    ->Args({13000, 4096})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// "${name" that never closes, 64 KB to 1 MB.
void HostileShellUnclosedBraces(benchmark::State& state) {
    // The benchmark argument is in KB, so 1024 stands for 1,048,576 bytes; hostile and control
    // text are asked for with the same figure.
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    hostileBesideControl(state, kovari::bench::unclosedBraceScript(bytes),
                         kovari::bench::closedBraceScript(bytes), readShell);
}
BENCHMARK(HostileShellUnclosedBraces)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One line of `references` "${a}", with "a" known (a short value) or not (the placeholder each):
// against the same bytes of plain words.
void HostileShellManyReferences(benchmark::State& state) {
    const int references = static_cast<int>(state.range(0));
    const bool known = state.range(1) != 0;
    std::string line = "echo ";
    for (int i = 0; i < references; ++i) line += "${a}";
    // The assignment goes in front of both texts, so its cost falls on both sides and only the
    // references differ.
    const std::string head = known ? "a=value\n" : "";
    // Taking 5 off the length leaves out "echo ", which the control adds itself. With 25,000
    // references the line is 100,005 bytes, and the control gets 100,000 times "w", so both are
    // equally long.
    hostileBesideControl(state, head + line + "\n",
                         head + "echo " + std::string(line.size() - 5, 'w') + "\n", readShell);
}
BENCHMARK(HostileShellManyReferences)
    ->Args({25000, 0})
    ->Args({25000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 150 KB workflow answer: 2,000 workflow env entries over jobs of one step each, against the
// same size of jobs without env.
void HostileWorkflowEnvTimesJobs(benchmark::State& state) {
    const std::size_t bytes = 150 * 1024;
    const int entries = static_cast<int>(state.range(0));
    // Both calls get the same size and entry count; the last argument alone selects the text with
    // env or the one without.
    hostileBesideControl(state, kovari::bench::workflowEnvJobs(bytes, entries, true),
                         kovari::bench::workflowEnvJobs(bytes, entries, false),
                         [](const std::string& text) {
                             // Here the CodeAnswer is built inside each read, so its constructor
                             // counts on both sides, unlike in VerifyRunStepsUnderLargeEnv.
                             benchmark::DoNotOptimize(kovari::CodeAnswer(text).cicdCommands());
                         });
}
BENCHMARK(HostileWorkflowEnvTimesJobs)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

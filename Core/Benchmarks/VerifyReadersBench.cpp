// Verification's pure readers on large model-written inputs: a 1 MB bash script through the shell
// reader, and a large workflow through the YAML reader.
//
//   kovari-bench --benchmark_filter=Verify
#include <benchmark/benchmark.h>

#include <string>

#include "KovariVerify/MiniYAML.hpp"
#include "KovariVerify/Shell.hpp"

namespace {

std::string megabyteScript() {
    std::string script = "deploy() {\n  aws s3 cp \"$1\" s3://bucket/ --region $REGION\n}\n";
    script += "REGION=eu-west-1\nB=$(date)\n";
    while (script.size() < (1u << 20))
        script += "deploy file.txt && echo \"$B\" | grep -q x 2>&1 >/dev/null # note\n";
    return script;
}

std::string largeWorkflow() {
    std::string text = "on:\n  push:\n    branches: [main]\njobs:\n";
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(VerifyShellMegabyteScript)->Unit(benchmark::kMillisecond);

void VerifyYamlLargeWorkflow(benchmark::State& state) {
    const std::string text = largeWorkflow();
    for (auto _ : state) benchmark::DoNotOptimize(kovari::MiniYAML::load(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(VerifyYamlLargeWorkflow)->Unit(benchmark::kMillisecond);

}  // namespace

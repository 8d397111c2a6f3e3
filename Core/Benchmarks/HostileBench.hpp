// Hostile inputs of the benchmarks, each beside a control of the same size that reads normally,
// and the timing of both in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>
#include <functional>
#include <string>

namespace kovari::bench {

// CPU time of this thread, which a loaded machine inflates less than the elapsed time.
inline double threadMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double millisecondsOf(const std::function<void()>& work) {
    const double started = threadMilliseconds();
    work();
    return threadMilliseconds() - started;
}

// Times the hostile input and its control in each iteration, in thread CPU time; the counters
// give both and their ratio (the benchmark's own time is the sum of both).
inline void hostileBesideControl(benchmark::State& state, const std::function<void()>& hostile,
                                 const std::function<void()>& control) {
    double hostileMs = 0, controlMs = 0;
    for (auto _ : state) {
        hostileMs += millisecondsOf(hostile);
        controlMs += millisecondsOf(control);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hostile_ms"] = hostileMs / n;
    state.counters["control_ms"] = controlMs / n;
    state.counters["ratio"] = controlMs > 0 ? hostileMs / controlMs : 0;
}

// A function whose body refers to "$1" `references` times, called once with an argument of
// `argumentBytes`: the case where filling in every reference before looking at the expansion budget
// would cost the most.
inline std::string functionArgumentScript(int references, std::size_t argumentBytes) {
    std::string script = "f() {\n  echo";
    for (int i = 0; i < references; ++i) script += " $1";
    script += "\n}\nf " + std::string(argumentBytes, 'a') + "\n";
    return script;
}
// The same bytes without the call.
inline std::string functionArgumentControl(int references, std::size_t argumentBytes) {
    std::string script = "f() {\n  echo";
    for (int i = 0; i < references; ++i) script += " $1";
    script += "\n}\necho " + std::string(argumentBytes, 'a') + "\n";
    return script;
}

// Text whose "${name" references never close, about `bytes` long.
inline std::string unclosedBraceScript(std::size_t bytes) {
    std::string script = "echo";
    while (script.size() < bytes) script += " ${name";
    return script + "\n";
}
// The same length of ordinary references.
inline std::string closedBraceScript(std::size_t bytes) {
    std::string script = "echo";
    while (script.size() < bytes) script += " ${nam}";
    return script + "\n";
}

// A workflow answer of about `bytes`: a workflow env of `entries` names, then jobs of one step.
inline std::string workflowEnvJobs(std::size_t bytes, int entries, bool withEnv) {
    std::string text = "```yaml\non: push\n";
    if (withEnv) {
        text += "env:\n";
        for (int i = 0; i < entries; ++i)
            text += "  E" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
    }
    for (int job = 0; text.size() < bytes; ++job) {
        if (job == 0) text += "jobs:\n";
        text += "  j" + std::to_string(job) + ":\n    steps:\n      - run: aws s3 ls $E" +
                std::to_string(job % (entries ? entries : 1)) + "\n";
    }
    return text + "```\n";
}

// An answer of about `bytes` full of dotted names that nearly match a known one.
inline std::string nearMissNames(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "spec.template.spec.containerz" + std::to_string(i % 100000) + " ";
    return text;
}
// The same size of prose without dotted names.
inline std::string plainProse(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "containers are listed in the pod template ";
    return text;
}

// `lines` lines of code, each indented by `indent` spaces.
inline std::string indentedBlock(int lines, int indent) {
    std::string text = "resource \"x\" \"y\" {\n";
    for (int i = 0; i < lines; ++i)
        text +=
            std::string(static_cast<std::size_t>(indent), ' ') + "k" + std::to_string(i) + " = 1\n";
    return text + "}\n";
}

}  // namespace kovari::bench

// ToolVersions: version probes of the verification tools and their process-wide cache.
#include "KovariVerify/ToolVersions.hpp"

#include <map>
#include <vector>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/ProbeCache.hpp"
#include "KovariVerify/TempRoot.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::ToolVersions {
namespace {

// aws v1 alone has taken over 20 s on a loaded two-core machine; the probe runs off the service's
// reading loop, so a generous limit keeps nothing waiting.
constexpr double probeTimeLimit = 60;

ProbeCache<std::string, std::string>& cache() {
    static ProbeCache<std::string, std::string> entries;
    return entries;
}

const Rx& versionRx() {
    static const Rx rx(R"re(\d+\.\d+(?:\.\d+)?)re");
    return rx;
}

// The first two dotted parts of the Kubernetes version ("1.34.0" gives "1.34").
std::string majorMinor(const std::string& version) {
    std::vector<std::string> parts;
    for (std::string& part : splitOn(version, "."))
        if (!part.empty() && parts.size() < 2) parts.push_back(std::move(part));
    return joined(parts, ".");
}

}  // namespace

std::optional<std::string> describe(const std::string& label, const ToolSetup& setup) {
    if (auto cached = cache().find(label)) return *cached;
    const auto [tool, probe] = VerifyTools::probe(label);
    if (!probe) return std::nullopt;
    const std::optional<std::string>& program = setup.program(tool->program);
    if (!program) return std::nullopt;

    const std::filesystem::path temp = TempRoot::path();
    std::map<std::string, std::string> environment;
    if (probe->arguments.front() == "compose")
        environment = CLIHelp::env("docker", setup, CLIHelp::isolatedHome().string());
    else
        environment = {
            {"PATH", setup.toolPath}, {"HOME", temp.string()}, {"CHECKPOINT_DISABLE", "1"}};
    std::vector<std::string> argv = {*program};
    argv.insert(argv.end(), probe->arguments.begin(), probe->arguments.end());
    ToolRunner::Result result = ToolRunner::run(argv, temp, environment, probeTimeLimit);

    std::string text(probe->name);
    if (auto version = versionRx().first(result.output)) {
        text += " " + *version;
        if (label == "kubeconform") text += " · Kubernetes " + majorMinor(setup.k8sVersion);
    }
    // A probe that ran out of time says nothing lasting about the tool: the next ask probes again.
    if (result.code != ToolRunner::timedOut) cache().store(label, text);
    return text;
}

void reset() {
    cache().clear();
}

}  // namespace kovari::ToolVersions

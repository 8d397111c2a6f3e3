// DockerCompose: the process-wide answer to "is Compose there".
#include "KovariVerify/DockerCompose.hpp"

#include <tuple>

#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/ProbeCache.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::DockerCompose {
namespace {

// Finds out whether docker has Compose by running its version command and keeping the yes or no in
// a process-wide cache, while runsCompose only reads words and starts nothing. Every nonzero exit
// code counts as absent and is kept like a success, so a plug-in added later goes unnoticed until
// the process restarts.
constexpr double probeTimeLimit = 20;

using Key = std::tuple<std::string, std::string, std::string>;

ProbeCache<Key, bool>& cache() {
    static ProbeCache<Key, bool> answers;
    return answers;
}

}  // namespace

bool installed(const ToolSetup& setup) {
    if (!setup.docker) return false;
    const Key key{*setup.docker, setup.dockerPlugins, setup.toolPath};
    // Lookup and store are separate steps, so two threads that miss on the same key may both run
    // docker.
    if (auto cached = cache().find(key)) return *cached;
    const std::filesystem::path home = CLIHelp::isolatedHome();
    const bool present =
        ToolRunner::run({*setup.docker, "compose", "version"}, home,
                        CLIHelp::env("docker", setup, home.string()), probeTimeLimit)
            .code == 0;
    cache().store(key, present);
    return present;
}

bool runsCompose(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    if (argv.front() == "docker-compose") return true;
    if (argv.front() != "docker") return false;
    // The first word that is not an option names docker's command.
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (!argv[i].starts_with('-')) return argv[i] == "compose";
    return false;
}

}  // namespace kovari::DockerCompose

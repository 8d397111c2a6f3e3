// DockerCompose: the process-wide answer to "is Compose there".
#include "KovariVerify/DockerCompose.hpp"

#include <map>
#include <mutex>
#include <tuple>

#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::DockerCompose {
namespace {

constexpr double probeTimeLimit = 20;

using Key = std::tuple<std::string, std::string, std::string>;

std::mutex cacheLock;
std::map<Key, bool>& cache() {
    static std::map<Key, bool> answers;
    return answers;
}

}  // namespace

bool installed(const ToolSetup& setup) {
    if (!setup.docker) return false;
    const Key key{*setup.docker, setup.dockerPlugins, setup.toolPath};
    {
        std::lock_guard guard(cacheLock);
        if (auto it = cache().find(key); it != cache().end()) return it->second;
    }
    const std::filesystem::path home = CLIHelp::isolatedHome();
    const bool present =
        ToolRunner::run({*setup.docker, "compose", "version"}, home,
                        CLIHelp::env("docker", setup, home.string()), probeTimeLimit)
            .code == 0;
    std::lock_guard guard(cacheLock);
    cache()[key] = present;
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

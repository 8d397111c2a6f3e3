// DockerPlugins: the plug-in commands and Buildx-only build flags, and the test for each plug-in.
#include "KovariVerify/DockerPlugins.hpp"

#include <set>

#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/DockerCompose.hpp"

namespace kovari::DockerPlugins {
namespace {

// Commands that docker's own CLI does not have: each comes from a plug-in of that name.
bool isPlugin(const std::string& word) {
    static const std::set<std::string> plugins = {
        "buildx", "compose", "scout",     "init", "debug",    "sbom",    "scan",  "ai",
        "model",  "mcp",     "extension", "dev",  "feedback", "offload", "cloud", "desktop"};
    return plugins.contains(word);
}

// Global options of docker that take a value (the next word, unless written with "=").
bool globalTakesValue(const std::string& word) {
    static const std::set<std::string> options = {
        "-H", "--host",      "-c",          "--context", "--config",
        "-l", "--log-level", "--tlscacert", "--tlscert", "--tlskey"};
    return options.contains(word);
}

// Flags of `docker build` that only the Buildx builder knows; the classic builder that docker
// runs without Buildx rejects them as unknown.
bool buildxOnlyFlag(const std::string& word) {
    static const std::set<std::string> flags = {"--allow",
                                                "--annotation",
                                                "--attest",
                                                "--build-context",
                                                "--builder",
                                                "--cache-to",
                                                "--call",
                                                "--check",
                                                "--load",
                                                "--metadata-file",
                                                "--no-cache-filter",
                                                "--output",
                                                "-o",
                                                "--progress",
                                                "--provenance",
                                                "--push",
                                                "--sbom",
                                                "--secret",
                                                "--ssh"};
    return flags.contains(word.substr(0, word.find('=')));
}

// Whether the line runs `docker build`, also as `image build` or `builder build`; `at` moves from
// the command to the word "build".
bool runsBuild(const std::vector<std::string>& argv, std::size_t& at) {
    const std::string first = command(argv);
    if (first == "build") return true;
    if (first != "image" && first != "builder") return false;
    for (std::size_t i = at + 1; i < argv.size(); ++i)
        if (!argv[i].starts_with('-')) {
            at = i;
            return argv[i] == "build";
        }
    return false;
}

std::size_t commandIndex(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (!word.starts_with('-')) return i;
        if (globalTakesValue(word)) ++i;
    }
    return argv.size();
}

}  // namespace

std::string command(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front() != "docker") return "";
    std::size_t at = commandIndex(argv);
    return at < argv.size() ? argv[at] : "";
}

std::optional<std::string> needed(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    if (argv.front() == "docker-compose") return "compose";
    const std::string first = command(argv);
    if (first.empty()) return std::nullopt;
    if (isPlugin(first)) return first;
    std::size_t at = commandIndex(argv);
    if (!runsBuild(argv, at)) return std::nullopt;
    for (std::size_t i = at + 1; i < argv.size(); ++i) {
        if (argv[i] == "--") break;
        if (buildxOnlyFlag(argv[i])) return "buildx";
    }
    return std::nullopt;
}

bool installed(const std::string& plugin, const ToolSetup& setup) {
    if (!setup.docker) return false;
    if (plugin == "compose") return DockerCompose::installed(setup);
    return CLIHelp::help("docker", {}, setup).commands.contains(plugin);
}

std::string notInstalled(const std::string& plugin) {
    if (plugin == "compose") return DockerCompose::notInstalled;
    if (plugin == "buildx") return "Docker Buildx가 설치돼 있지 않아요";
    return "Docker " + plugin + " 플러그인이 설치돼 있지 않아요";
}

std::optional<std::string> missing(const std::vector<std::string>& argv, const ToolSetup& setup) {
    auto plugin = needed(argv);
    if (!plugin || installed(*plugin, setup)) return std::nullopt;
    return plugin;
}

}  // namespace kovari::DockerPlugins

// Tool discovery: the catalogue's tools along PATH and the first existing folder of each candidate
// list.
#include "KovariVerify/ToolSetup.hpp"

#include "KovariKit/VerifyTools.hpp"
#include "System/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kovari {
namespace {

// The value of `name` in the snapshot (exact name), or none.
std::optional<std::string> lookup(const EnvironmentSnapshot& env, std::string_view name) {
    for (const auto& [key, value] : env)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<std::string> nonEmpty(const EnvironmentSnapshot& env, std::string_view name) {
    auto value = lookup(env, name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> firstFolder(const std::vector<std::optional<std::string>>& candidates,
                                       const ToolSetup::Inputs& inputs) {
    for (const auto& candidate : candidates)
        if (candidate && !candidate->empty() && inputs.isFolder(*candidate)) return candidate;
    return std::nullopt;
}

// The member that holds each program of the catalogue.
struct ProgramMember {
    std::string_view program;
    std::optional<std::string> ToolSetup::*member;
};
constexpr ProgramMember programMembers[] = {
    {"terraform", &ToolSetup::terraform},
    {"kubeconform", &ToolSetup::kubeconform},
    {"aws", &ToolSetup::aws},
    {"actionlint", &ToolSetup::actionlint},
    {"hadolint", &ToolSetup::hadolint},
    {"docker", &ToolSetup::docker},
    {"gh", &ToolSetup::gh},
    {"helm", &ToolSetup::helm},
};

// The member of the setup (const or not) that holds the program, or none.
template <class Setup>
auto memberOf(Setup& setup, std::string_view name) -> decltype(&setup.terraform) {
    for (const ProgramMember& entry : programMembers)
        if (entry.program == name) return &(setup.*entry.member);
    return nullptr;
}

}  // namespace

std::optional<std::string>* ToolSetup::programSlot(std::string_view name) {
    return memberOf(*this, name);
}

const std::optional<std::string>& ToolSetup::program(std::string_view name) const {
    static const std::optional<std::string> none;
    const std::optional<std::string>* slot = memberOf(*this, name);
    return slot ? *slot : none;
}

ToolSetup::Inputs ToolSetup::Inputs::live() {
    Inputs inputs;
    inputs.environment = Platform::processEnvironment();
    inputs.home = sys::homeFolder().value_or("").string();
    if (auto cache = nonEmpty(inputs.environment, "XDG_CACHE_HOME");
        cache && cache->starts_with('/'))
        inputs.cachesFolder = *cache;
    else if (!inputs.home.empty())
        inputs.cachesFolder = inputs.home + "/.cache";
    if (auto exe = sys::executablePath()) inputs.resourceFolder = exe->parent_path().string();
    inputs.find = [](std::string_view name, const std::optional<std::string>& path) {
        return Platform::find(name, path);
    };
    inputs.isFolder = [](const std::string& path) {
        std::error_code err;
        return std::filesystem::is_directory(path, err);
    };
    return inputs;
}

ToolSetup ToolSetup::current() {
    return from(Inputs::live());
}

ToolSetup ToolSetup::from(const Inputs& inputs) {
    const EnvironmentSnapshot& env = inputs.environment;
    const std::string& home = inputs.home;
    // Without a caches folder the cache paths hang off the home folder's ".cache".
    const std::string userCache =
        inputs.cachesFolder.value_or(home + "/.cache") + "/" + std::string(cacheFolderName);
    const std::optional<std::string> toolsDir = Platform::appToolsDirectory(env);
    const std::optional<std::string> path = Platform::environment(env, "PATH");

    ToolSetup setup;
    for (const VerifyTools::Tool& tool : VerifyTools::catalogue())
        if (std::optional<std::string>* slot = setup.programSlot(tool.program))
            *slot = inputs.find(tool.program, path);

    const std::string defaultPlugins = home + "/.terraform.d/plugin-cache";
    if (auto dir = nonEmpty(env, "TF_PLUGIN_DIR")) {
        setup.pluginDir = *dir;
    } else {
        std::optional<std::string> toolsPlugins;
        if (toolsDir) toolsPlugins = *toolsDir + "/terraform-plugins";
        setup.pluginDir =
            firstFolder({defaultPlugins, toolsPlugins}, inputs).value_or(defaultPlugins);
    }

    setup.kubeconformCache =
        nonEmpty(env, "KUBECONFORM_CACHE").value_or(userCache + "/kubeconform");

    std::optional<std::string> resourceCrds;
    if (inputs.resourceFolder) resourceCrds = *inputs.resourceFolder + "/kubeconform-crds";
    setup.crdSchemas = firstFolder(
        {lookup(env, "CRD_SCHEMAS"), resourceCrds, userCache + "/kubeconform-crds"}, inputs);

    std::optional<std::string> toolsDocker;
    if (toolsDir) toolsDocker = *toolsDir + "/docker-cli-plugins";
    setup.dockerPlugins =
        firstFolder({lookup(env, "DOCKER_PLUGINS"), std::string(fallbackDockerPlugins),
                     "/usr/local/lib/docker/cli-plugins", home + "/.docker/cli-plugins",
                     "/Applications/Docker.app/Contents/Resources/cli-plugins",
                     "/usr/libexec/docker/cli-plugins", "/usr/lib/docker/cli-plugins", toolsDocker},
                    inputs)
            .value_or(std::string(fallbackDockerPlugins));

    setup.k8sVersion = nonEmpty(env, "K8S_VERSION").value_or(std::string(defaultK8sVersion));
    setup.toolPath = path.value_or("");
    return setup;
}

}  // namespace kovari

// Tool discovery: eight tools along PATH and the first existing folder of each candidate list.
#include "KovariVerify/ToolSetup.hpp"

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

}  // namespace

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
    setup.terraform = inputs.find("terraform", path);
    setup.kubeconform = inputs.find("kubeconform", path);
    setup.aws = inputs.find("aws", path);
    setup.actionlint = inputs.find("actionlint", path);
    setup.hadolint = inputs.find("hadolint", path);
    setup.docker = inputs.find("docker", path);
    setup.gh = inputs.find("gh", path);
    setup.helm = inputs.find("helm", path);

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

// CLIHelp: the isolated environments of help and version runs.
#include "KovariVerify/CLIHelp.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "KovariKit/Platform.hpp"
#include "KovariVerify/TempRoot.hpp"

namespace kovari::CLIHelp {

std::filesystem::path isolatedHome() {
    if (auto home = TempRoot::privateFolder(TempRoot::path(), "kovari-cli-home")) return *home;
    static const std::filesystem::path fallback =
        TempRoot::uniqueFolder("kovari-cli-home-").value_or(TempRoot::path());
    return fallback;
}

std::map<std::string, std::string> env(const std::string& tool, const ToolSetup& setup,
                                       const std::string& home) {
    std::map<std::string, std::string> vars = {
        {"PATH", setup.toolPath}, {"HOME", home}, {"NO_COLOR", "1"}, {"DO_NOT_TRACK", "1"}};
    if (tool == "helm") {
        for (const char* name : {"HELM_CONFIG_HOME", "HELM_CACHE_HOME", "HELM_DATA_HOME"})
            vars[name] = home;
        vars["KUBECONFIG"] = std::string(Platform::nullDevice());
        vars["HELM_NO_PLUGINS"] = "1";
    } else if (tool == "gh") {
        for (const char* name : {"GH_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            vars[name] = home;
        vars["GH_NO_UPDATE_NOTIFIER"] = "1";
        vars["GH_NO_EXTENSION_UPDATE_NOTIFIER"] = "1";
        vars["GH_PROMPT_DISABLED"] = "1";
        vars["GH_TELEMETRY"] = "false";
    } else {
        const std::filesystem::path config = std::filesystem::path(home) / "docker-config";
        vars["DOCKER_CONFIG"] = config.string();
        vars["DOCKER_HOST"] = "unix:///nonexistent/kovari-eval-docker.sock";
        vars["DOCKER_CLI_HINTS"] = "false";
        std::error_code error;
        std::filesystem::create_directories(config, error);
        std::string text;
        try {
            text = nlohmann::json{{"cliPluginsExtraDirs", {setup.dockerPlugins}}}.dump();
        } catch (const nlohmann::json::exception&) {
            text.clear();
        }
        std::ofstream(config / "config.json", std::ios::binary | std::ios::trunc) << text;
    }
    return vars;
}

}  // namespace kovari::CLIHelp

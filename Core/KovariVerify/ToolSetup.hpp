// ToolSetup: where the verification tools and the folders they need are, read afresh every time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "KovariKit/Platform.hpp"

namespace kovari {

struct ToolSetup {
    std::optional<std::string> terraform;
    std::optional<std::string> kubeconform;
    std::optional<std::string> aws;
    std::optional<std::string> actionlint;
    std::optional<std::string> hadolint;
    std::optional<std::string> docker;
    std::optional<std::string> gh;
    std::optional<std::string> helm;
    std::string pluginDir;
    std::string kubeconformCache;
    std::optional<std::string> crdSchemas;
    std::string dockerPlugins;
    std::string k8sVersion;
    std::string toolPath;
    // Tool runs of one check at once; 0: as many as the machine's cores allow (see SideBySide).
    std::size_t runsAtOnce = 0;

    bool operator==(const ToolSetup&) const = default;

    // Where the catalogue's program (VerifyTools) is: none when it is not installed, or when the
    // program is none of the catalogue's.
    const std::optional<std::string>& program(std::string_view name) const;
    std::optional<std::string>* programSlot(std::string_view name);

    static constexpr std::string_view defaultK8sVersion = "1.34.0";
    static constexpr std::string_view cacheFolderName = "com.halvendt.kovari.mac";
    static constexpr std::string_view fallbackDockerPlugins =
        "/opt/homebrew/lib/docker/cli-plugins";

    // What a read depends on, so that tests can give their own environment and folders.
    struct Inputs {
        EnvironmentSnapshot environment;
        std::string home;
        std::optional<std::string> cachesFolder;    // the user's caches folder
        std::optional<std::string> resourceFolder;  // the running program's folder
        // Platform::find over the given search path.
        std::function<std::optional<std::string>(std::string_view,
                                                 const std::optional<std::string>&)>
            find;
        // Whether the path is an existing folder.
        std::function<bool(const std::string&)> isFolder;

        // The live process: environment, $HOME (or the password database), $XDG_CACHE_HOME or
        // ~/.cache, the folder of /proc/self/exe.
        static Inputs live();
    };

    // A new value from the live process; no state is kept between reads.
    static ToolSetup current();
    static ToolSetup from(const Inputs& inputs);
};

}  // namespace kovari

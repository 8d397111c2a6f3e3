// DockerPlugins: which docker command lines need a CLI plug-in (Buildx, Compose, …) that this PC
// lacks, so that such a line counts as not checked instead of wrong.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KovariVerify/ToolSetup.hpp"

namespace kovari::DockerPlugins {

// The docker command a line runs: the first word after "docker" and its global options; empty
// when there is none.
std::string command(const std::vector<std::string>& argv);
// The plug-in a docker command line needs ("compose", "buildx", "scout", …), or none: a plug-in's
// own command, or a flag of `docker build` that only the Buildx builder has.
std::optional<std::string> needed(const std::vector<std::string>& argv);
// Whether the setup's docker has the plug-in: Compose as DockerCompose::installed, the others by
// the top-level help listing them. Thread-safe (the help cache's lock).
bool installed(const std::string& plugin, const ToolSetup& setup);
// "Docker Compose가 설치돼 있지 않아요", "Docker Buildx가 설치돼 있지 않아요", else
// "Docker <name> 플러그인이 설치돼 있지 않아요".
std::string notInstalled(const std::string& plugin);
// The plug-in the line needs when this PC lacks it.
std::optional<std::string> missing(const std::vector<std::string>& argv, const ToolSetup& setup);

}  // namespace kovari::DockerPlugins

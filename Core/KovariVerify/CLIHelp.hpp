// CLIHelp: checks gh, docker and helm command lines against the tools' own help texts.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "KovariVerify/ToolSetup.hpp"

namespace kovari::CLIHelp {

// The isolated home of help and version runs: "kovari-cli-home" inside the private temporary
// root, created 0700 (a fresh unique folder when that name is taken by something not ours).
std::filesystem::path isolatedHome();

// The environment in which a tool's help or version is asked in isolation. For docker it also
// rewrites <home>/docker-config/config.json naming the setup's plug-in folder.
std::map<std::string, std::string> env(const std::string& tool, const ToolSetup& setup,
                                       const std::string& home);

}  // namespace kovari::CLIHelp

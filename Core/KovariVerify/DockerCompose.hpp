// DockerCompose: whether the docker CLI has its Compose plug-in, asked once per process.
#pragma once

#include <string>
#include <vector>

#include "KovariVerify/ToolSetup.hpp"

namespace kovari::DockerCompose {

inline constexpr const char* notInstalled = "Docker Compose가 설치돼 있지 않아요";

// Whether `docker compose version` succeeds with the setup's docker, plug-in folder and search
// path, run in the isolated home of the help checks. A docker without the plug-in rejects the
// Compose flags instead of saying that Compose is missing, so the checks ask this first. The
// answer is kept per (docker, plug-in folder, search path) for the life of the process;
// thread-safe, with no lock held while docker runs.
bool installed(const ToolSetup& setup);
// Whether a command line runs Compose: `docker-compose …` or `docker compose …`.
bool runsCompose(const std::vector<std::string>& argv);

}  // namespace kovari::DockerCompose

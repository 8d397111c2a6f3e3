// CLIHelp: checks gh, docker and helm command lines against the tools' own help texts, without
// running the commands. Help texts are cached for the life of the process.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KovariVerify/ToolOutcome.hpp"
#include "KovariVerify/ToolSetup.hpp"

namespace kovari::CLIHelp {

// The parsed help of one command level.
struct Help {
    std::string text;
    std::set<std::string> commands;
    std::map<std::string, bool> flags;  // flag name to "takes a value"; always --help and -h
    std::map<std::string, std::set<std::string>> enums;
    std::set<std::string> fields;                  // the names listed under "JSON FIELDS"
    std::map<std::string, std::string> longNames;  // short flag to long flag
    // Why the help could not be read (the tool crashed, ran out of time or did not start): the
    // line it was for is not checked. Such a help is not kept.
    std::optional<std::string> failure;
};

// The isolated home of help and version runs: "kovari-cli-home" inside the private temporary
// root, created 0700 (when that name is taken by something not ours, a folder of this process
// named homeFallbackPrefix + "XXXXXX", removed at its end).
inline constexpr std::string_view homeFallbackPrefix = "kovari-cli-home-";
std::filesystem::path isolatedHome();

// The environment in which a tool's help or version is asked in isolation. For docker it also
// rewrites <home>/docker-config/config.json naming the setup's plug-in folder.
std::map<std::string, std::string> env(const std::string& tool, const ToolSetup& setup,
                                       const std::string& home);

// Reads a help text into its commands, flags, enumerations and JSON fields.
Help parse(const std::string& text);

// The help of `<tool> <path…> --help`. Thread-safe: one process-wide lock guards the caches and
// is never held while a tool runs; concurrent runs of one help both run and the later store wins.
Help help(const std::string& tool, const std::vector<std::string>& path, const ToolSetup& setup);
// Whether helm accepts a flag that its help does not list (helm <path…> <flag> --help exits 0).
bool helmHiddenFlag(const std::vector<std::string>& path, const std::string& flag,
                    const ToolSetup& setup);
// The fields gh lists for `--json` given without a value (gh <path…> --json), one per indented
// line after its "…fields for `--json`:" or "Available fields:" line.
std::set<std::string> parseJsonFields(const std::string& text);
// The --json fields of a gh command level, learnt offline from that listing; empty when gh lists
// none. Cached for the life of the process like the help texts.
std::set<std::string> jsonFields(const std::vector<std::string>& path, const ToolSetup& setup);
// The reason for a gh line whose --json fields could not be learnt.
inline constexpr std::string_view jsonFieldsUnknown = "gh의 --json 필드 목록을 알 수 없어요";

// The first problem of the command line, or none.
std::optional<std::string> error(const std::vector<std::string>& argv, const ToolSetup& setup);
// The problem as an outcome, after the not-installed test.
ToolOutcome check(const std::vector<std::string>& argv, const ToolSetup& setup);

}  // namespace kovari::CLIHelp

// VerifyTools: the one catalogue of the verification tools. Per tool: its program, the page's
// title, how each of its checks' versions is read, the domains whose answers run its checks first
// and the sentence for when it is not installed. Tool discovery (ToolSetup), the version texts
// (ToolVersions), the page's list of tools, the service's tool entries and the check table
// (CheckTable, whose rows name their tool here) all read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovari {

struct VerifyTools {
    // How the version text of one check is read: `<program> <arguments…>`, then `name` and the
    // first dotted number of the output ("Terraform 1.9.8").
    struct Version {
        std::string_view check;  // the check it is for, as verdicts and steps name it
        std::vector<std::string_view> arguments;
        std::string_view name;
    };
    struct Tool {
        std::string_view program;  // its name along PATH, in the page's list and the service's
        std::string_view title;    // the page's Korean title
        // The domains whose answers run its checks before the others, the first its own.
        std::vector<std::string_view> domains;
        std::string_view missing;  // why its checks did not run when it is not installed (Korean)
        // Per check of the tool; the first is the tool's own version, the one the page shows.
        // None: the tool's version is not read.
        std::vector<Version> versions;
    };

    // Every tool, in the order the page lists them.
    static const std::vector<Tool>& catalogue();
    // The entry of the program, or none.
    static const Tool* tool(std::string_view program);
    // The tool of the named check and how its version is read; both none when it has no reading.
    struct Probe {
        const Tool* tool = nullptr;
        const Version* version = nullptr;
    };
    static Probe probe(std::string_view check);

    // terraform, kubeconform, helm, aws, actionlint, hadolint, docker, gh: the catalogue's
    // programs.
    static const std::vector<std::string>& all();
    // The Korean display title; any other name is returned unchanged (exact, case-sensitive).
    static std::string title(std::string_view tool);
    // Platform::find of the tool along the search path.
    static std::optional<std::string> path(std::string_view tool,
                                           const std::optional<std::string>& searchPath);
};

}  // namespace kovari

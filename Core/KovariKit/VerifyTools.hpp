// VerifyTools: the verification tools in reporting order, their display titles and where they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovari {

struct VerifyTools {
    // terraform, kubeconform, helm, aws, actionlint, hadolint, docker, gh.
    static const std::vector<std::string>& all();
    // The Korean display title; any other name is returned unchanged (exact, case-sensitive).
    static std::string title(std::string_view tool);
    // Platform::find of the tool along the search path.
    static std::optional<std::string> path(std::string_view tool,
                                           const std::optional<std::string>& searchPath);
};

}  // namespace kovari

#include "KovariKit/VerifyTools.hpp"

#include <utility>

#include "KovariKit/Platform.hpp"

namespace kovari {

const std::vector<std::string>& VerifyTools::all() {
    static const std::vector<std::string> tools{"terraform",  "kubeconform", "helm",   "aws",
                                                "actionlint", "hadolint",    "docker", "gh"};
    return tools;
}

std::string VerifyTools::title(std::string_view tool) {
    static const std::pair<std::string_view, std::string_view> titles[] = {
        {"terraform", "terraform validate · Terraform"},
        {"kubeconform", "kubeconform · 쿠버네티스 매니페스트"},
        {"helm", "helm · Helm 명령과 옵션"},
        {"aws", "AWS CLI · 명령과 옵션"},
        {"actionlint", "actionlint · GitHub Actions"},
        {"hadolint", "hadolint · Dockerfile"},
        {"docker", "docker · Compose 파일과 명령"},
        {"gh", "gh · GitHub CLI 명령"},
    };
    for (const auto& [name, title] : titles) {
        if (name == tool) return std::string(title);
    }
    return std::string(tool);
}

std::optional<std::string> VerifyTools::path(std::string_view tool,
                                             const std::optional<std::string>& searchPath) {
    return Platform::find(tool, searchPath);
}

}  // namespace kovari

// VerifyTools: the catalogue's entries and its readings.
#include "KovariKit/VerifyTools.hpp"

#include "KovariKit/Platform.hpp"

namespace kovari {

// Built once on first use and constant afterwards, so the pointers that tool() and probe() return
// into it stay valid while the program runs. The string_views refer to literals. The order is both
// the page's order and the search order of the lookups below.
const std::vector<VerifyTools::Tool>& VerifyTools::catalogue() {
    static const std::vector<Tool> tools = {
        {"terraform",
         "terraform validate · Terraform",
         {"terraform"},
         "terraform이 설치돼 있지 않아요",
         {{"terraform validate", {"version"}, "Terraform"}}},
        {"kubeconform",
         "kubeconform · 쿠버네티스 매니페스트",
         {"k8s"},
         "kubeconform이 설치돼 있지 않아요",
         {{"kubeconform", {"-v"}, "kubeconform"}}},
        {"helm", "helm · Helm 명령과 옵션", {"k8s"}, "helm이 설치돼 있지 않아요", {}},
        {"aws",
         "AWS CLI · 명령과 옵션",
         {"awscli", "cicd"},
         "AWS CLI가 설치돼 있지 않아요",
         {{"AWS CLI", {"--version"}, "AWS CLI"}}},
        {"actionlint",
         "actionlint · GitHub Actions",
         {"cicd"},
         "actionlint가 설치돼 있지 않아요",
         {{"actionlint", {"-version"}, "actionlint"}}},
        {"hadolint",
         "hadolint · Dockerfile",
         {"cicd"},
         "hadolint가 설치돼 있지 않아요",
         {{"hadolint", {"--version"}, "hadolint"}}},
        {"docker",
         "docker · Compose 파일과 명령",
         {"cicd"},
         "Docker CLI가 설치돼 있지 않아요",
         {{"docker", {"--version"}, "Docker"},
          {"docker compose config", {"compose", "version", "--short"}, "Compose"}}},
        {"gh",
         "gh · GitHub CLI 명령",
         {"cicd"},
         "gh CLI가 설치돼 있지 않아요",
         {{"gh", {"--version"}, "gh"}}},
    };
    return tools;
}

const VerifyTools::Tool* VerifyTools::tool(std::string_view program) {
    for (const Tool& entry : catalogue())
        if (entry.program == program) return &entry;
    return nullptr;
}

// Searches the versions of each tool and returns the first match. "docker compose config" gives
// the docker entry with its second version, read by `docker compose version --short`. "helm" gives
// two null pointers, because that entry has no versions.
VerifyTools::Probe VerifyTools::probe(std::string_view check) {
    for (const Tool& entry : catalogue())
        for (const Version& version : entry.versions)
            if (version.check == check) return {&entry, &version};
    return {};
}

const std::vector<std::string>& VerifyTools::all() {
    // Owned copies of the program names, made once from the catalogue, so a new entry there
    // appears here without further change.
    static const std::vector<std::string> programs = [] {
        std::vector<std::string> names;
        for (const Tool& entry : catalogue()) names.emplace_back(entry.program);
        return names;
    }();
    return programs;
}

std::string VerifyTools::title(std::string_view tool) {
    // The qualified name is needed because the parameter called tool hides the member function.
    const Tool* entry = VerifyTools::tool(tool);
    return std::string(entry ? entry->title : tool);
}

std::optional<std::string> VerifyTools::path(std::string_view tool,
                                             const std::optional<std::string>& searchPath) {
    // The name is passed on without a catalogue lookup, so a program that has no entry is searched
    // for too.
    return Platform::find(tool, searchPath);
}

}  // namespace kovari

// The workspace agent's fixed texts, its system prompt and the test for answers that hand the work
// back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KovariWorkspace/ProjectInstructions.hpp"
#include "KovariWorkspace/Workspace.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace kovari {

struct WorkspacePrompts {
    static const std::string base;
    static const std::string retryNote;
    static const std::string nudge;
    static const std::string toolFailure;
    static constexpr int answerTokens = 2000;

    // The top-level listing of every added folder, for the prompt's first view.
    static std::string overview(const workspace::Workspace& workspace,
                                const workspace::WorkspaceTools& tools);
    static std::string system(
        const workspace::Workspace& workspace,
        const std::vector<workspace::ProjectInstructions::Found>& instructions,
        const std::string& overview);
    // Whether an answer names a tool or asks the user to look instead of calling the tools.
    static bool deflects(std::string_view answer);
};

}  // namespace kovari

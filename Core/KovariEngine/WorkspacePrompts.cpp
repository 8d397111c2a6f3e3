/*
 * Holds the Korean prompt texts of the workspace agent and builds the system text from them.
 * overview() lists the added folders through the tools, and system() joins that listing with the
 * base rules, the root names and the project instructions. deflects() tells whether a reply only
 * talks about looking instead of answering, which is when the engine sends the nudge.
 */
#include "KovariEngine/WorkspacePrompts.hpp"

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// Tool names, and phrases that promise to look or ask the user to show something. Built on first
// use, so it does not depend on the order of static initialization.
const std::vector<std::string>& deflections() {
    static const std::vector<std::string> texts = {
        "list_dir",        "glob",           "grep",
        "read_file",       "확인해 볼게요",  "살펴볼게요",
        "살펴봐야",        "확인해 볼까요",  "보여주시겠어요",
        "보여 주시겠어요", "알려주시겠어요", "알려 주시겠어요",
        "읽어 볼게요",     "찾아볼게요",     "찾아 볼게요",
        "보여드릴까요",    "보여 드릴까요"};
    return texts;
}

}  // namespace

// The first rule refers to the section heading that system() writes after this text, so both must
// keep the same wording. The tool names here must match those the model is offered.
const std::string WorkspacePrompts::base =
    "너는 KOVARI야. 사용자가 이 기기에서 추가한 폴더와 파일의 소스를 읽고 설명하는 비서야.\n"
    "- 볼 수 있는 건 아래 [추가된 폴더 \xC2\xB7 파일]뿐이야. 도구 list_dir, glob, grep, "
    "read_file로 "
    "살펴봐.\n"
    "- 답하기 전에 필요한 파일을 도구로 찾아서 읽어. 읽지 않은 내용은 추측하지 말고, 모르면 "
    "모른다고 "
    "해.\n"
    "- 넓게 찾을 땐 glob이나 grep으로 먼저 좁히고, 필요한 부분만 read_file로 읽어.\n"
    "- 답에는 근거가 된 파일 경로와 줄 번호를 `경로:줄` 형식으로 적어.\n"
    "- 파일을 고치거나 명령을 실행할 수는 없어(읽기 전용). 고칠 점은 바꿀 코드를 보여 주는 것으로 "
    "대신해.\n"
    "- (locked)로 표시된 파일은 비밀 정보라 읽을 수 없어. 다시 읽으려고 하지 마.\n"
    "- 도구는 네가 직접 불러. 사용자에게 도구를 쓰라고 하거나 목록을 보여 달라고 하지 마.\n"
    "- 한국어 해요체로, 쉽고 짧게 답해.";

const std::string WorkspacePrompts::retryNote =
    "[다시 시도] 방금 도구 호출 형식이 깨져서 실행하지 못했어. 도구는 정해진 형식으로 한 번에 "
    "하나씩 불러. (locked) 파일은 도구로 읽지 말고, 잠긴 파일이라 내용을 보여 줄 수 없다고 답해.";

// Sent as a user turn; it points back to the first question, so it works only in a conversation
// that already contains it.
const std::string WorkspacePrompts::nudge =
    "도구(list_dir, glob, grep, read_file)를 지금 직접 불러서 파일을 확인한 다음, 처음 질문에 답해 "
    "줘.";

const std::string WorkspacePrompts::toolFailure =
    "파일을 살펴보다가 모델이 도구를 제대로 부르지 못해서 멈췄어요. 질문을 조금 바꾸거나 파일 "
    "이름을 넣어서 다시 물어봐 주세요.";

std::string WorkspacePrompts::overview(const workspace::Workspace& workspace,
                                       const workspace::WorkspaceTools& tools) {
    std::vector<std::string> listings;
    const auto& roots = workspace.roots();
    for (const auto& root : roots) {
        if (!root.isDirectory) continue;
        // A single root is listed as "."; with two or more, files included, paths start with the
        // root's label. Listings that fail or are empty are left out.
        auto outcome = tools.listDir(roots.size() < 2 ? "." : root.label);
        if (!outcome.failed && !outcome.text.empty()) listings.push_back(outcome.text);
    }
    return joined(listings, "\n\n");
}

std::string WorkspacePrompts::system(
    const workspace::Workspace& workspace,
    const std::vector<workspace::ProjectInstructions::Found>& instructions,
    const std::string& overview) {
    std::string text = base + "\n\n[추가된 폴더 \xC2\xB7 파일]\n";
    const auto& roots = workspace.roots();
    std::vector<std::string> lines;
    for (const auto& root : roots) {
        // A folder labelled app gives "- app/ (폴더)"; a file has no slash and is marked (파일).
        lines.push_back("- " + root.label + (root.isDirectory ? "/ (폴더)" : " (파일)"));
    }
    text += roots.empty() ? "(없음)" : joined(lines, "\n");
    // The same limit of two roots as in overview(), so the advice matches the paths the tools
    // take. Roots app and lib give the example app/README.md.
    if (roots.size() >= 2) {
        text += "\n여러 개라서 경로는 이름부터 써: 예) " + roots.front().label + "/README.md";
    }
    if (!overview.empty()) {
        text += "\n\n[맨 위 목록] (미리 본 것이야. 더 안쪽은 도구로 찾아)\n" + overview;
    }
    std::string block = workspace::ProjectInstructions::block(instructions);
    if (!block.empty()) text += "\n\n" + block;
    return text;
}

// A plain substring search: one mention of grep anywhere is enough, so the result means little for
// a reply that did use tools.
bool WorkspacePrompts::deflects(std::string_view answer) {
    for (const auto& text : deflections()) {
        if (answer.find(text) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace kovari

// Fuzz target: the code of an answer and its CI/CD artefacts (blocks, workflows, Compose files,
// Dockerfiles, run steps, command lines, the blocks given for local files).
#include "Fuzz/FuzzInput.hpp"
#include "KovariVerify/CodeAnswer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kovari::CodeAnswer answer{std::string(kovari::fuzz::text(data, size))};
    (void)answer.hcl();
    (void)answer.yamlText();
    (void)answer.aws();
    (void)answer.firstJSON();
    (void)answer.fileBody("taskdef.json");
    (void)answer.dockerfiles();
    for (const auto& compose : answer.composeFiles()) (void)compose.needs();
    for (const auto& workflow : answer.workflows())
        (void)kovari::CodeAnswer::runScripts(workflow.doc);
    (void)answer.cicdCommands();
    return 0;
}

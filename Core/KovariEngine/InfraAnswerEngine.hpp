// InfraAnswerEngine: the answer pipeline of one infrastructure question, as a stream of answer
// events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariEngine/TextModel.hpp"
#include "KovariKit/AnswerEngine.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/SideBySide.hpp"
#include "KovariVerify/ToolSetup.hpp"

namespace kovari {

class VersionReads;

// Text to a unit-length vector (the embedding server); throws on failure, Cancelled on stop.
using EmbedFunction =
    std::function<std::vector<float>(const std::string& text, std::stop_token stop)>;
// Gives the text model of one answer; `progress` reports load texts to the user.
using ModelLoader = std::function<std::shared_ptr<TextModel>(
    const std::function<void(const std::string&)>& progress, std::stop_token stop)>;

// The load stage's text when the knowledge base's vector file changed and the file in place is
// no matrix of the base, or changed during the answer's scan: the answer goes on with full-text
// search only.
inline constexpr const char* vectorsChangedText =
    "지식베이스의 벡터 파일이 바뀌어서 의미 검색 없이 답해요";

// The fields are set once before the first answer and never change, so answers may run
// concurrently.
class InfraAnswerEngine : public AnswerEngine {
public:
    std::optional<std::string> knowledgeFolder;
    EmbedFunction embed;  // empty: no dense search
    std::string system;
    ModelLoader load;
    // The verification tool runs in flight over every answer of this engine at once: the
    // machine's cores at most.
    std::shared_ptr<SideBySide::Slots> toolRuns = std::make_shared<SideBySide::Slots>();

    bool isPreview() const override { return false; }
    // Runs the pipeline on a thread of its own; cancelling the stream cancels it.
    AnswerStream answer(const std::string& question, const std::vector<Exchange>& history) override;
    void answerHere(const std::string& question, const std::vector<Exchange>& history,
                    const EventReceiver& sink, std::stop_token stop) override;

    // The last two exchanges, each question and answer cut to 4000 scalars.
    static std::vector<Exchange> recentHistory(const std::vector<Exchange>& history);

    // One step of a verification round, before it gets its id.
    struct StepEntry {
        std::string title;
        std::optional<std::string> detail;
        VerifyStep::Kind kind = VerifyStep::Kind::info;
        bool operator==(const StepEntry&) const = default;
    };
    // The steps a verification report shows: failures, warnings, one passed step, gaps, nothing to
    // check. The passed tools' version texts (ToolVersions, once per process) come from the reads
    // `started` with the checks, the others read side by side, each holding one of `slots` when
    // given, in the order of the names whatever read ends first; `stop` ends every read at once
    // and throws Cancelled.
    static std::vector<StepEntry> steps(const InfraVerify::Report& report, const ToolSetup& setup,
                                        std::stop_token stop = {},
                                        SideBySide::Slots* slots = nullptr,
                                        VersionReads* started = nullptr);
    static std::vector<StepEntry> steps(const InfraVerify::Report& report);
    // The bodies of the answer's fenced code blocks joined with line feeds.
    static std::string code(const std::string& text);
};

}  // namespace kovari

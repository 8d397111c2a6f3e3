#include "KovariPC/CommandLine.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "KovariEngine/CommandOptions.hpp"
#include "KovariEngine/EngineStart.hpp"
#include "KovariEngine/VerdictText.hpp"
#include "KovariKit/Text.hpp"
#include "KovariPC/PCEvalCommand.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariVerify/Graders.hpp"
#include "System/Version.hpp"

namespace kovari::CommandLine {

namespace {

// The app name recorded in evaluation metadata by this build.
constexpr const char* appName = "Linux";
constexpr int askDefaultGpuLayers = 999;

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void print(const AnswerEvent& event) {
    char seconds[64];
    switch (event.kind()) {
        case AnswerEvent::Kind::token:
            out(event.get<AnswerEvent::Token>()->text);
            break;
        case AnswerEvent::Kind::final:
            out("\n--- (fixed)\n" + event.get<AnswerEvent::Final>()->text + "\n");
            break;
        case AnswerEvent::Kind::revise:
            out("\n--- (repair)\n");
            break;
        case AnswerEvent::Kind::stage:
            err("\u00b7 " + event.get<AnswerEvent::Stage>()->text + "\n");
            break;
        case AnswerEvent::Kind::verified:
            out("\n--- " + textualForm(event.get<AnswerEvent::Verified>()->result) + "\n");
            break;
        case AnswerEvent::Kind::done:
            // Standard output holds the answer alone; the time goes with the stages.
            std::snprintf(seconds, sizeof seconds, "%.1f", event.get<AnswerEvent::Done>()->seconds);
            out("\n");
            err(std::string("\u00b7 ") + seconds + "초 걸렸어요\n");
            break;
        default:
            break;
    }
}

// A command line this program cannot do what it says (exit 2, as an unknown command word).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* askExample = "(예: kovari-pc ask --model <gguf> \"질문\")";
constexpr const char* helpHint = " (kovari-pc --help로 쓰는 법을 볼 수 있어요.)";

// The one question of an ask: a question that is missing or blank, or words past it (each would
// be dropped unseen), make a usage error.
const std::string& question(const CommandOptions& options) {
    if (options.rest.empty())
        throw UsageError(std::string("질문이 없어요. ask 뒤에 질문을 따옴표로 묶어 적어 주세요") +
                         askExample + ".");
    if (stripWhiteSpace(options.rest[0]).empty())
        throw UsageError(std::string("질문이 비어 있어요. 물어볼 내용을 따옴표 안에 적어 주세요") +
                         askExample + ".");
    if (options.rest.size() > 1)
        throw UsageError("질문은 하나만 받아요: " + options.rest[1] +
                         "도 질문으로 읽혀요. 질문 전체를 따옴표 하나로 묶어 주세요" + askExample +
                         ".");
    return options.rest[0];
}

// A command that takes no words of its own (none, help, serve, eval) given one: a mistyped option
// such as -V, or words meant for another command.
void refuseWords(const CommandOptions& options) {
    if (options.rest.empty()) return;
    const std::string& word = options.rest[0];
    if (options.command.empty() && word.starts_with("-"))
        throw UsageError("알 수 없는 옵션이에요: " + word + helpHint);
    if (options.command.empty()) throw UsageError("알 수 없는 인자예요: " + word + helpHint);
    throw UsageError(options.command + " 명령은 다른 인자를 받지 않아요: " + word + helpHint);
}

int ask(const CommandOptions& options, ServerList& servers) {
    const std::string& asked = question(options);
    const auto started = startEngine(options, servers, askDefaultGpuLayers);
    auto stream = started.engine->answer(asked, {});
    while (auto event = stream.next()) {
        print(*event);
    }
    servers.stopAll();
    return 0;
}

int eval(const CommandOptions& options, ServerList& servers) {
    PCEval::CommandActions actions;
    actions.start = [&] { return startEngine(options, servers, askDefaultGpuLayers); };
    actions.stop = [&] { servers.stopAll(); };
    return PCEval::command(options, appName, actions);
}

}  // namespace

const std::string& usage() {
    static const std::string text =
        "kovari-pc ask  --model <gguf> [--bge <gguf>] [--knowledge <folder>] [--ngl N]\n"
        "               [--ctx N] [--system-file <file> --prompt-version <name>]\n"
        "               \"<question>\"\n"
        "kovari-pc eval --model <gguf> [--bge <gguf>] [--knowledge <folder>] [--ngl N]\n"
        "               [--ctx N] [--system-file <file> --prompt-version <name>]\n" +
        std::string(PCEval::synopsis) +
        "\n"
        "kovari-pc serve    JSON lines on standard input and output, for kovari-desktop\n"
        "kovari-pc help | --help | -h | --version\n"
        "\n"
        "ask and eval:\n"
        "  --model        the answer model (GGUF file)\n"
        "  --bge          bge-m3 GGUF for the knowledge base's dense search (words only\n"
        "                 without it)\n"
        "  --knowledge    infra knowledge base folder (infra.sqlite and\n"
        "                 infra_vectors.f16.npy); no references without it\n"
        "  --ngl          layers on the GPU (default 999 = all; 0 = CPU only; auto =\n"
        "                 llama.cpp fits the model to the GPU memory)\n"
        "  --ctx          the context size in tokens (default " +
        std::to_string(defaultContextTokens) +
        ")\n"
        "  --system-file  try candidate system instructions from this file (default:\n"
        "                 kovari-pc-prompt.json's)\n"
        "  --prompt-version  the name recorded for those instructions (for example\n"
        "                 pc-prompt-2-candidate); needed with --system-file\n"
        "eval:\n" +
        std::string(PCEval::optionsHelp) +
        "\n"
        "\n"
        "llama.cpp's llama-server is the program named by the LLAMA_SERVER environment\n"
        "variable, else the one found along PATH.";
    return text;
}

namespace {

// The options each command takes; an option of none of them is refused as unknown.
const OptionNames& optionNames() {
    static const OptionNames names = [] {
        auto eval = engineOptionNames();
        eval.insert(PCEval::optionNames().begin(), PCEval::optionNames().end());
        return OptionNames{
            {"ask", engineOptionNames()}, {"eval", eval}, {"serve", {}}, {"help", {}}};
    }();
    return names;
}

}  // namespace

int main(const std::vector<std::string>& arguments) {
    // --help, -h or --version anywhere (also after a command) is answered before any option is
    // read.
    const auto given = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
            return std::find(names.begin(), names.end(), argument) != names.end();
        });
    };
    if (given({"--help", "-h"})) {
        out(usage() + "\n");
        return 0;
    }
    if (given({"--version"})) {
        out("kovari-pc " + std::string(sys::kVersion) + "\n");
        return 0;
    }
    ServerList servers;
    try {
        const CommandOptions options(arguments, optionNames());
        // What killed Cores left is swept in the background (serve: once "hello" is out), never
        // in the way of the start; the sweep ends with the command.
        if (options.command == "ask") {
            const std::jthread sweep = Graders::removeAbandonedWorkInBackground();
            return ask(options, servers);
        }
        if (options.command == "serve") {
            refuseWords(options);
            return Serve::run();
        }
        if (options.command == "eval") {
            refuseWords(options);
            const std::jthread sweep = Graders::removeAbandonedWorkInBackground();
            return eval(options, servers);
        }
        if (options.command.empty() || options.command == "help") {
            refuseWords(options);
            out(usage() + "\n");
            return 0;
        }
        err("kovari-pc: 알 수 없는 명령이에요: " + options.command +
            " (명령은 ask, eval, serve예요. kovari-pc --help로 쓰는 법을 볼 수 있어요.)\n");
        return 2;
    } catch (const UsageError& error) {
        err(std::string("kovari-pc: ") + error.what() + "\n");
        return 2;
    } catch (const std::exception& error) {
        servers.stopAll();
        err(std::string("kovari-pc: ") + error.what() + "\n");
        return 1;
    }
}

}  // namespace kovari::CommandLine

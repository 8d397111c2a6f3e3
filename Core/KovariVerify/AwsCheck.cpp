// The AWS CLI check: each command runs against a dead loopback endpoint with dummy credentials;
// one that gets as far as the network passes, one rejected by argument validation fails.
#include <algorithm>
#include <set>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/ProbeCache.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "KovariVerify/ToolVersions.hpp"

namespace kovari {
namespace {

constexpr double awsTimeLimit = 40;

const Rx& fileArgRx() {
    static const Rx rx(R"re(^(?:[\w-]+=)?(fileb?://)(.+)$)re");
    return rx;
}
const Rx& fileSlashesRx() {
    static const Rx rx(R"re((fileb?://)/+)re");
    return rx;
}
const Rx& reachedNetworkRx() {
    static const Rx rx(
        R"re(Could not connect to the endpoint URL|Failed to connect to proxy URL|Connect timeout|user-provided path|Read timeout)re");
    return rx;
}
const Rx& usageErrorRx() {
    static const Rx rx(
        R"re(Unknown options|Invalid choice|Parameter validation failed|Error parsing parameter|the following arguments are required)re");
    return rx;
}
const Rx& standInRx() {
    static const Rx rx(R"re(^Invalid (length|type|range|value))re");
    return rx;
}

// Errors of the command line itself, which the CLI reports before it reads any file.
const Rx& syntaxErrorRx() {
    static const Rx rx(
        R"re(Unknown options|Invalid choice|the following arguments are required)re");
    return rx;
}

constexpr std::string_view sessionManagerMissing =
    "AWS Session Manager 플러그인이 설치돼 있지 않아요";
// The stand-in for a local file that the answer names but gives no block for: an empty JSON
// object, which templates, policies and JSON input all read, and any blob accepts.
constexpr std::string_view placeholderFile = "{}\n";

// Options whose value is a local file path without a file:// prefix (the CLI reads it itself).
bool takesLocalPath(const std::string& option) {
    return option == "--template-file" || option == "--body";
}

bool isUrl(const std::string& value) {
    return value.find("://") != std::string::npos;
}

// Scalars of the CLI's output kept for the problem text: its end holds the error.
constexpr std::int64_t keptOutput = 600;

// The last `keptOutput` scalars; when that cuts the output, the kept part starts after its first
// line break (where there is one), not in the middle of a word.
std::string outputTail(const std::string& output) {
    std::string tail = pySuffix(output, keptOutput);
    if (tail.size() == output.size()) return tail;
    std::size_t lineBreak = tail.find('\n');
    if (lineBreak == std::string::npos || lineBreak + 1 == tail.size()) return tail;
    return tail.substr(lineBreak + 1);
}

// Lines that are never run, whatever the CLI: they log in or out, print help or read this PC's
// own history, which an offline run cannot judge. Such a line is not checked.
bool neverRun(const std::string& word) {
    static const std::set<std::string> words = {"sso", "login", "logout", "help", "history", "cli"};
    return words.contains(word);
}
constexpr std::string_view localOnly =
    "로그인·도움말처럼 이 PC에서만 쓰는 명령이라 실행해 보지 않았어요";
// `aws configure` alone (with options only) and its sso forms ask the user for values one by one.
constexpr std::string_view asksForValues = "값을 하나씩 물어 보는 명령이라 실행해 보지 않았어요";

// Why a line is not run at all, or none. Other `configure` lines run, but only ever against the
// throwaway config and credentials files of their own folder.
std::optional<std::string_view> notRunReason(const Shell::AwsCommand& command) {
    if (command.service == "configure")
        return command.op.empty() || command.op == "sso" || command.op == "sso-session"
                   ? std::optional(asksForValues)
                   : std::nullopt;
    if (neverRun(command.service) || neverRun(command.op)) return localOnly;
    return std::nullopt;
}

// The path of a file argument made relative to the command's folder and kept inside it: leading
// slashes and drive colons dropped, backslashes read as separators, ".." turned into "_".
std::string confinedPath(std::string path) {
    path = replacedAll(path, "\\", "/");
    path = replacedAll(path, ":", "_");
    path = pyLStrip(path, "/");
    path = replacedAll(path, "..", "_");
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    bool inside = !normal.empty() && normal.is_relative() && !normal.has_root_name() &&
                  *normal.begin() != "..";
    return inside ? normal.generic_string() : "x";
}

// The CLI's output lines without blanks and usage noise, stripped.
std::vector<std::string> errorLines(std::string_view output) {
    std::vector<std::string> lines;
    for (const std::string& raw : pyLines(output)) {
        std::string line = pyStrip(raw);
        if (line.empty() || line.starts_with("usage:") || line.starts_with("To see help") ||
            line.starts_with("aws help") || line.starts_with("aws <command>"))
            continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool placeholderRule(const std::string& output, const Shell::Words& argv) {
    static constexpr std::string_view marker = "Parameter validation failed:";
    std::size_t at = output.find(marker);
    if (at == std::string::npos) return false;
    const std::vector<std::string> lines =
        errorLines(std::string_view(output).substr(at + marker.size()));
    if (lines.empty()) return false;
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return standInRx().at(line) && Shell::aboutPlaceholder(line, argv);
    });
}

// Whether every error line of the output is about the placeholder: a value the reader could not
// know (a region from a variable set at run time, a loop over command output) is never the
// answer's fault. An "Unknown options" list counts only when each option is the placeholder.
bool placeholderOnly(const std::string& output) {
    static constexpr std::string_view unknownOptions = "Unknown options: ";
    const std::vector<std::string> lines = errorLines(output);
    if (lines.empty()) return false;
    return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
        if (line.find(Shell::placeholder) == std::string::npos) return false;
        if (!line.starts_with(unknownOptions)) return true;
        for (const std::string& option : splitOn(line.substr(unknownOptions.size()), ","))
            if (option.find(Shell::placeholder) == std::string::npos) return false;
        return true;
    });
}

// Answers are written for AWS CLI v2. A v1 CLI rejects what only v2 has, which says nothing of
// the answer: v2's global options are left out of v1's run, and v2's own commands are not run.
constexpr std::string_view v2OnlyCommand =
    "설치된 AWS CLI가 v1이라 v2에만 있는 명령은 검사하지 못해요";

bool isVersion1(const ToolSetup& setup) {
    const std::optional<std::string> version = ToolVersions::describe("AWS CLI", setup);
    return version && version->starts_with("AWS CLI 1.");
}

bool onlyInVersion2(const Shell::AwsCommand& command) {
    static const std::set<std::string> configureVersion2 = {"export-credentials", "import",
                                                            "list-profiles"};
    if (command.service == "ddb") return true;
    if (command.service == "configure" && configureVersion2.contains(command.op)) return true;
    if (command.service == "logs" && command.op == "tail") return true;
    // v1 has --cli-input-json only; the YAML input may hold the required parameters.
    return std::any_of(command.argv.begin(), command.argv.end(), [](const std::string& word) {
        return word == "--cli-input-yaml" || word.starts_with("--cli-input-yaml=");
    });
}

// The words of the line as the check runs it. Global options are the answer's own settings,
// wherever they stand: its --profile and --endpoint-url are left out, the check's dead endpoint
// taking their place. `aws s3`'s own --source-region is left out too: it makes the CLI open a
// second client without that endpoint (ec2 and rds send theirs as a parameter, which may be
// required). For v1, v2's global flags and --cli-binary-format with a value v2 accepts are left
// out, and v2's YAML outputs asked as JSON.
Shell::Words runWords(const Shell::AwsCommand& command, bool asV1) {
    static const std::set<std::string> version2Flags = {"--no-cli-pager", "--cli-auto-prompt",
                                                        "--no-cli-auto-prompt"};
    static const std::set<std::string> binaryFormats = {"base64", "raw-in-base64-out"};
    static const std::set<std::string> yamlOutputs = {"yaml", "yaml-stream"};
    const Shell::Words& argv = command.argv;
    Shell::Words kept;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        const std::size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        if (const Shell::AwsCommand::Global* global = command.globalAt(i)) {
            const std::string value = eq != std::string::npos ? word.substr(eq + 1)
                                      : global->end > i + 1   ? argv[i + 1]
                                                              : "";
            i = global->end - 1;
            if (key == "--profile" || key == "--endpoint-url") continue;
            if (asV1 && (version2Flags.contains(key) ||
                         (key == "--cli-binary-format" && binaryFormats.contains(value))))
                continue;
            if (asV1 && key == "--output" && yamlOutputs.contains(value))
                kept.insert(kept.end(), {"--output", "json"});
            else
                kept.insert(kept.end(), argv.begin() + static_cast<std::ptrdiff_t>(global->begin),
                            argv.begin() + static_cast<std::ptrdiff_t>(global->end));
            continue;
        }
        if (command.service == "s3" && key == "--source-region") {
            if (eq == std::string::npos) ++i;
            continue;
        }
        kept.push_back(word);
    }
    for (const char* extra : {"--endpoint-url", "http://127.0.0.1:9", "--cli-connect-timeout", "1",
                              "--cli-read-timeout", "1"})
        kept.push_back(extra);
    return kept;
}

// Choices aws lists after refusing a word, kept in the verdict up to this many; the list of
// services alone fills 18 KB.
constexpr std::size_t shownChoices = 12;
// Lines of a refusal kept: its sentence and what aws suggests.
constexpr std::size_t shownLines = 8;

// aws's own sentence for a line it refused ("aws: error: argument operation: Invalid choice,
// valid choices are: …"): that line, the choices it lists when they are few, and what it suggests
// ("Invalid choice: 'lss', maybe you meant: * ls"). None when the output has no such line.
std::optional<std::string> refusal(const std::string& output) {
    const std::vector<std::string> lines = pyLines(output);
    auto at = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("aws: error:"); });
    if (at == lines.end()) return std::nullopt;
    std::vector<std::string> kept = {*at};
    std::vector<std::string> choices;
    bool listing = at->ends_with("valid choices are:");
    for (++at; at != lines.end(); ++at) {
        const std::string line = pyStrip(*at);
        if (line.starts_with("Invalid choice:")) listing = false;
        if (line.empty()) continue;
        if (!listing) {
            if (kept.size() < shownLines) kept.push_back(line);
            continue;
        }
        for (const std::string& choice : splitOn(line, "|"))
            if (!pyStrip(choice).empty()) choices.push_back(pyStrip(choice));
    }
    if (!choices.empty() && choices.size() <= shownChoices)
        kept.insert(kept.begin() + 1, joined(choices, " | "));
    else if (!choices.empty())
        kept.insert(kept.begin() + 1, "(" + std::to_string(choices.size()) + " choices)");
    return joined(kept, "\n");
}

constexpr double helpTimeLimit = 30;

// aws's own global options, read from `aws help` once per process and CLI, with the fallback
// list's where the help cannot be read; v2's own stay known either way, as answers are written
// for v2.
Shell::AwsGlobalOptions cliGlobals(const ToolSetup& setup) {
    static ProbeCache<std::vector<std::string>, Shell::AwsGlobalOptions> cache(16);
    const std::vector<std::string> key = {setup.aws.value_or("aws"), setup.toolPath};
    if (auto cached = cache.find(key)) return *cached;
    const std::filesystem::path home = CLIHelp::isolatedHome();
    const ToolRunner::Result run = ToolRunner::run({setup.aws.value_or("aws"), "help"}, home,
                                                   {{"PATH", setup.toolPath},
                                                    {"HOME", home.string()},
                                                    {"PAGER", "cat"},
                                                    {"MANPAGER", "cat"},
                                                    {"AWS_PAGER", ""}},
                                                   helpTimeLimit);
    Shell::AwsGlobalOptions read = run.crash || run.code != 0
                                       ? Shell::AwsGlobalOptions{}
                                       : Shell::awsGlobalsFromHelp(run.output);
    const bool listed = !read.empty();
    read.insert(Shell::awsFallbackGlobals().begin(), Shell::awsFallbackGlobals().end());
    // A help that could not be read is asked again by a later check.
    if (listed) cache.store(key, read);
    return read;
}

}  // namespace

Graders::Plan<std::vector<AwsChecked>> Graders::prepareAws(
    const std::vector<Shell::AwsCommand>& commands) {
    std::vector<AwsChecked> result;
    std::vector<std::size_t> ran;  // the index in `result` of each line that runs
    Plan<std::vector<AwsChecked>> plan;
    std::set<Shell::Words> seen;  // a repeated line is checked and reported once
    // Each line's folder and files are made here in order, so that the folders, the counts and
    // the blocks read as input are what they would be line after line; only the runs overlap.
    for (const Shell::AwsCommand& given : commands) {
        if (!seen.insert(given.argv).second) continue;
        // Where an option the fallback list does not know stands before the operation, only the
        // installed CLI's own list of global options tells the service and operation apart.
        const Shell::AwsCommand command = given.unknownOptionBeforeOperation() && setup_.aws
                                              ? Shell::AwsCommand(given.argv, cliGlobals(setup_))
                                              : given;
        std::vector<std::string> inputs;
        std::optional<ToolOutcome> outcome = unrunnable(command.argv);
        if (!outcome && notRunReason(command))
            outcome = ToolOutcome{false, "", std::string(*notRunReason(command))};
        if (!outcome && !mayCheck()) outcome = ToolOutcome{false, "", std::string(tooManyCommands)};
        if (!outcome) {
            AwsRun run;
            outcome = awsPrepared(command, inputs, run);
            if (!outcome) {
                ran.push_back(result.size());
                plan.runs.push_back([command, run = std::move(run)] {
                    return awsJudged(command, run,
                                     ToolRunner::run(run.argv, run.folder, run.env, awsTimeLimit));
                });
            }
        }
        result.push_back({command, outcome.value_or(ToolOutcome{}), std::move(inputs)});
    }
    plan.outcome = [result = std::move(result),
                    ran = std::move(ran)](std::vector<ToolOutcome> outcomes) mutable {
        for (std::size_t i = 0; i < ran.size(); ++i)
            result[ran[i]].outcome = std::move(outcomes[i]);
        return result;
    };
    return plan;
}

std::optional<ToolOutcome> Graders::awsPrepared(const Shell::AwsCommand& command,
                                                std::vector<std::string>& inputs,
                                                AwsRun& prepared) {
    if (!setup_.aws) return ToolOutcome{false, "", CheckTable::missing("AWS CLI")};
    // The version is asked only of a line that holds something of v2's own.
    const bool v2Command = onlyInVersion2(command);
    const bool v2Options = runWords(command, true) != runWords(command, false);
    const bool asV1 = (v2Command || v2Options) && isVersion1(setup_);
    if (asV1 && v2Command) return ToolOutcome{false, "", std::string(v2OnlyCommand)};

    Shell::Words argv = runWords(command, asV1);
    const std::filesystem::path folder = dir("aws");
    std::vector<std::string>& unknownFiles = prepared.unknownFiles;
    // The local file at `path`, written inside the folder; gives the path to pass instead.
    auto localFile = [&](const std::string& path, const std::string& option) {
        std::string relative = confinedPath(path);
        std::filesystem::path file = folder / relative;
        std::error_code error;
        // A file the answer shows by this name is in the folder already (Graders::dir).
        const bool shown = std::filesystem::exists(file, error);
        std::string block;
        std::optional<std::string> body = answer_.fileBody(path, &block);
        if (!body && !shown) unknownFiles.push_back(Shell::shown({path}));
        // The CLI reads its whole input from such a file and validates it: that block is
        // checked with the command.
        if (body && (option == "--cli-input-json" || option == "--cli-input-yaml") &&
            std::find(inputs.begin(), inputs.end(), block) == inputs.end())
            inputs.push_back(block);
        if (!shown) write(body.value_or(std::string(placeholderFile)), file);
        return relative;
    };
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string option = argv[i - 1];
        std::string& arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string key = eq == std::string::npos ? "" : arg.substr(0, eq);
        if (takesLocalPath(option) && !arg.starts_with('-') && !isUrl(arg)) {
            arg = localFile(arg, option);
            continue;
        }
        if (!key.empty() && takesLocalPath(key) && !isUrl(arg.substr(eq + 1))) {
            arg = key + "=" + localFile(arg.substr(eq + 1), key);
            continue;
        }
        auto m = fileArgRx().at(arg);
        if (!m) {
            arg =
                fileSlashesRx().sub(arg, [](const RxMatch& s) { return s.group(1).value_or(""); });
            continue;
        }
        // The argument names exactly the file that was written.
        arg = arg.substr(0, m->groups()[1]->begin) + m->group(1).value_or("") +
              localFile(m->group(2).value_or(""), key.empty() ? option : key);
    }
    argv.front() = *setup_.aws;

    // URL parameter values must not be fetched (CLI v1 follows them by default), and v1 reads its
    // region from here rather than from AWS_REGION.
    write("[default]\ncli_follow_urlparam = false\nregion = ap-northeast-2\n",
          folder / "aws-config");
    // `aws configure set` writes here, never to the user's own ~/.aws.
    write("", folder / "aws-credentials");
    prepared.env = {
        {"PATH", setup_.toolPath},
        {"HOME", folder.string()},
        {"AWS_ACCESS_KEY_ID", "EXAMPLEDUMMYKEYID7Q2"},
        {"AWS_SECRET_ACCESS_KEY", "qzvx"},
        {"AWS_CONFIG_FILE", (folder / "aws-config").string()},
        {"AWS_SHARED_CREDENTIALS_FILE", (folder / "aws-credentials").string()},
        {"AWS_REGION", "ap-northeast-2"},
        {"AWS_MAX_ATTEMPTS", "1"},
        {"AWS_PAGER", ""},
        {"AWS_EC2_METADATA_DISABLED", "true"},
        {"HTTP_PROXY", "http://127.0.0.1:9"},
        {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"NO_PROXY", "127.0.0.1,localhost"},
    };
    prepared.argv = std::move(argv);
    prepared.folder = folder;
    return std::nullopt;
}

ToolOutcome Graders::awsJudged(const Shell::AwsCommand& command, const AwsRun& prepared,
                               const ToolRunner::Result& run) {
    if (run.crash) return {false, "", run.crash};
    const Shell::Words& argv = prepared.argv;
    const std::vector<std::string>& unknownFiles = prepared.unknownFiles;
    bool ok = false;
    if (run.code == 0) {
        ok = true;
    } else if (command.service == "configure") {
        // `configure get` of a name the throwaway config lacks ends with 1 and says nothing.
        ok = !usageErrorRx().search(run.output);
    } else if (reachedNetworkRx().search(run.output)) {
        ok = !usageErrorRx().search(run.output);
    } else if (std::any_of(argv.begin(), argv.end(), [](const std::string& a) {
                   return a.find(Shell::placeholder) != std::string::npos;
               })) {
        ok = placeholderRule(run.output, argv) || placeholderOnly(run.output);
    }
    if (ok) return {true, outputTail(pyStrip(run.output)), std::nullopt};
    std::string message = refusal(run.output).value_or(outputTail(pyStrip(run.output)));
    // A plug-in missing on this PC is not the answer's fault.
    if (run.output.find("SessionManagerPlugin is not found") != std::string::npos)
        return {false, std::move(message), std::string(sessionManagerMissing)};
    // Past the command's own syntax, a file the answer did not give may be what failed.
    if (!unknownFiles.empty() && !syntaxErrorRx().search(run.output))
        return {false, std::move(message),
                "답에 내용이 없는 파일은 검사하지 못해요(" + joined(unknownFiles, ", ") + ")"};
    return {false, std::move(message), std::nullopt};
}

}  // namespace kovari

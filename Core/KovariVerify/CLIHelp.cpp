// CLIHelp: isolated help runs, help parsing by sections, and the walk of a command line.
#include "KovariVerify/CLIHelp.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "KovariKit/Platform.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/DockerPlugins.hpp"
#include "KovariVerify/ProbeCache.hpp"
#include "KovariVerify/Shell.hpp"
#include "KovariVerify/TempRoot.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "System/KoreanParticles.hpp"
#include "System/PrivateFolder.hpp"

namespace kovari::CLIHelp {
namespace {

// Applies to each started tool run on its own (help, field listing, flag probe), so one command
// line that needs several runs can take several times this long.
constexpr double helpTimeLimit = 30;

// Accepts two heading styles: capitals without a colon ("CORE COMMANDS") or a capitalised phrase
// that ends in one ("Available Commands:"). "Usage:  docker run" fails because text follows the
// colon.
const Rx& sectionTitleRx() {
    static const Rx rx(R"re(\A(?:[A-Z][A-Z ]+|[A-Z][A-Za-z ]{0,40}:)\z)re");
    return rx;
}
// The name may be followed by a star or a colon, which stay out of the group: "  buildx*  Build"
// gives "buildx". Lines indented by more than four spaces, such as wrapped descriptions, do not
// match.
const Rx& commandLineRx() {
    static const Rx rx(R"re(^\s{1,4}(\w[\w-]*)\*?:?\s)re");
    return rx;
}
// Every group is optional, so an indented line without a flag matches too; readFlagLine has to
// test the groups. "  -n, --namespace string   scope" gives "-n", "--namespace" and " string
// scope".
const Rx& flagLineRx() {
    static const Rx rx(R"re(^\s+(-\w)?(?:,\s*)?(--[\w-]+)?(.*)$)re");
    return rx;
}
// Exactly one space or "=" must stand before the value's name. Two or more spaces are the gap
// before the description, so " string   scope" has a value and "   scope" has none.
const Rx& flagValueRx() {
    static const Rx rx(R"re(^[ =](\S+)(.*)$)re");
    return rx;
}
// Needs at least two choices: "{open|closed}" is a list, while "{name}" is not.
const Rx& enumListRx() {
    static const Rx rx(R"re(\{([\w-]+(?:\|[\w-]+)+)\})re");
    return rx;
}
const Rx& wordRx() {
    static const Rx rx(R"re(\w+)re");
    return rx;
}
// Lets run() take "-1" as an argument instead of a short flag. Only whole numbers match, so "-1.5"
// still goes to flag().
const Rx& numberRx() {
    static const Rx rx(R"re(\A(?:-\d+)\z)re");
    return rx;
}

// env() turns helm's plug-ins off, so helm's own help cannot confirm these words; the walk ends at
// them instead of reporting an unknown subcommand.
bool isHelmPlugin(const std::string& word) {
    static const std::set<std::string> plugins = {"diff", "secrets",  "unittest",    "s3",
                                                  "push", "cm-push",  "mapkubeapis", "2to3",
                                                  "git",  "dashboard"};
    return plugins.contains(word);
}

// After the first plain word at these levels, the rest belongs to the command in the container. In
// "docker run ubuntu ls --color" the walk ends at "ubuntu", so "--color" is not looked up among
// docker's flags.
bool dockerStopsAt(const std::vector<std::string>& path) {
    static const std::set<std::vector<std::string>> paths = {{"run"},
                                                             {"create"},
                                                             {"exec"},
                                                             {"container", "run"},
                                                             {"container", "create"},
                                                             {"container", "exec"},
                                                             {"compose", "run"},
                                                             {"compose", "exec"}};
    return paths.contains(path);
}

// Every distinct word an answer tries as a subcommand adds an entry to these.
ProbeCache<std::vector<std::string>, Help>& helpCache() {
    static ProbeCache<std::vector<std::string>, Help> cache;
    return cache;
}
// The key ends with the flag itself, after the subcommand path, so each flag is asked about
// separately at each level.
ProbeCache<std::vector<std::string>, bool>& hiddenFlagCache() {
    static ProbeCache<std::vector<std::string>, bool> cache;
    return cache;
}
ProbeCache<std::vector<std::string>, std::set<std::string>>& jsonFieldsCache() {
    static ProbeCache<std::vector<std::string>, std::set<std::string>> cache;
    return cache;
}
const Rx& jsonFieldRx() {
    static const Rx rx(R"re(\A[A-Za-z_][\w]*\z)re");
    return rx;
}

// The check whose lines run the tool (docker's for docker-compose); docker's for any other.
const CheckTable::Row& rowOf(const std::string& tool) {
    const CheckTable::Row* row = CheckTable::ofProgram(tool);
    // The docker row is dereferenced without a test, so the table must always hold one.
    return row ? *row : *CheckTable::ofProgram("docker");
}

std::string programFor(const std::string& tool, const ToolSetup& setup) {
    return setup.program(rowOf(tool).tool).value_or(tool);
}

// What a tool's answers depend on: the program, its search path and, for docker, the plug-in
// folder (another docker, or the same with other plug-ins, answers differently).
std::vector<std::string> cacheKey(const std::string& tool, const ToolSetup& setup) {
    // The plug-in slot stays as an empty string for other tools, so the key always has four
    // entries before callers append the path, and a path word cannot slip into a setup slot.
    return {tool, programFor(tool, setup), setup.toolPath,
            tool == "docker" ? setup.dockerPlugins : std::string()};
}

// Between backticks, a long word cut (it may be anything an answer wrote).
std::string ticked(const std::string& text) {
    return "`" + Shell::shown({text}) + "`";
}

// Records one help line under both spellings. "  -o, --output string   Format: {json|yaml}" maps
// "-o" to "--output", marks both as taking a value and gives both the choices json and yaml.
void readFlagLine(const std::string& line, Help& help) {
    auto m = flagLineRx().at(line);
    if (!m || (!m->group(1) && !m->group(2))) return;
    std::optional<std::string> shortName = m->group(1);
    std::optional<std::string> longName = m->group(2);
    std::string rest = m->group(3).value_or("");
    bool takesValue = false;
    std::string enumText = rest;
    if (auto value = flagValueRx().at(rest)) {
        // A value shown as string[="auto"] is optional and can only be given with "=". Such a flag
        // is recorded as taking none, or the walk would swallow the next word as its value.
        takesValue = value->group(1).value_or("").find("[=") == std::string::npos;
        if (auto after = value->group(2)) enumText = *after;
    }
    std::optional<std::set<std::string>> choices;
    if (auto list = enumListRx().find(enumText)) {
        std::set<std::string> set;
        for (std::string& choice : splitOn(list->group(1).value_or(""), "|"))
            set.insert(std::move(choice));
        choices = std::move(set);
    }
    if (shortName && longName) help.longNames[*shortName] = *longName;
    for (const auto& name : {shortName, longName}) {
        if (!name) continue;
        help.flags[*name] = takesValue;
        if (choices) help.enums[*name] = *choices;
    }
}

// A help run that says nothing of the command line: a crash, a time-out or no start at all.
std::optional<std::string> helpFailure(const std::string& tool, const ToolRunner::Result& run) {
    if (run.code == ToolRunner::timedOut) return tool + " 도움말을 제때 읽지 못했어요";
    if (run.crash) return run.crash;
    if (run.code == ToolRunner::launchFailed)
        return sys::withParticle(tool, sys::Particle::object) + " 실행하지 못했어요";
    // A plain non-zero exit is not a failure: the printed text is still parsed, and the walk
    // judges from it whether the subcommand exists.
    return std::nullopt;
}

}  // namespace

// Tries the shared folder on every call. Only when that fails is a folder of this process made,
// once, through the static; the temporary root itself is the last resort.
std::filesystem::path isolatedHome() {
    if (auto home = sys::sharedPrivateFolder(TempRoot::path(), "kovari-cli-home")) return *home;
    // Held for the rest of the process and removed at its end (or swept at a later start).
    static const sys::PrivateFolder fallback = TempRoot::uniqueFolder(homeFallbackPrefix);
    return fallback ? fallback.path() : TempRoot::path();
}

// Points the tool's settings and data at `home`, so the user's own configuration does not shape
// the answers. Any tool other than helm and gh gets docker's variables, and that branch also
// writes a file on each call.
std::map<std::string, std::string> env(const std::string& tool, const ToolSetup& setup,
                                       const std::string& home) {
    std::map<std::string, std::string> vars = {
        {"PATH", setup.toolPath}, {"HOME", home}, {"NO_COLOR", "1"}, {"DO_NOT_TRACK", "1"}};
    if (tool == "helm") {
        for (const char* name : {"HELM_CONFIG_HOME", "HELM_CACHE_HOME", "HELM_DATA_HOME"})
            vars[name] = home;
        // The null device reads as an empty file, so no cluster settings of the user are picked
        // up.
        vars["KUBECONFIG"] = std::string(Platform::nullDevice());
        vars["HELM_NO_PLUGINS"] = "1";
    } else if (tool == "gh") {
        for (const char* name : {"GH_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            vars[name] = home;
        vars["GH_NO_UPDATE_NOTIFIER"] = "1";
        vars["GH_NO_EXTENSION_UPDATE_NOTIFIER"] = "1";
        // Without this gh could wait for an answer at a prompt until the time limit ends the run.
        vars["GH_PROMPT_DISABLED"] = "1";
        vars["GH_TELEMETRY"] = "false";
        // The --json field listing runs a real command line: a dead proxy keeps it on this PC.
        vars["HTTPS_PROXY"] = vars["HTTP_PROXY"] = "http://127.0.0.1:9";
    } else {
        const std::filesystem::path config = std::filesystem::path(home) / "docker-config";
        vars["DOCKER_CONFIG"] = config.string();
        // No daemon listens at this path, so a docker run started here cannot reach the user's
        // containers.
        vars["DOCKER_HOST"] = "unix:///nonexistent/kovari-eval-docker.sock";
        vars["DOCKER_CLI_HINTS"] = "false";
        std::string text;
        // dump() throws when the folder's path is not valid UTF-8; the config is then written
        // empty and the help run still goes ahead.
        try {
            text = nlohmann::json{{"cliPluginsExtraDirs", {setup.dockerPlugins}}}.dump();
        } catch (const nlohmann::json::exception&) {
            text.clear();
        }
        Graders::write(text, config / "config.json");
    }
    return vars;
}

// Works as a small state machine: an unindented line sets or clears the section, and the section
// decides how the indented lines below it are read. Indented lines outside a known section are
// ignored.
Help parse(const std::string& text) {
    Help help;
    help.text = text;
    // Seeded so that both spellings pass even where a tool's help does not list them; a flag line
    // read later may overwrite the entries.
    help.flags = {{"--help", false}, {"-h", false}};
    std::string section;
    for (const std::string& line : pyLines(text)) {
        std::string stripped = pyStrip(line);
        std::size_t pos = 0;
        // Blank lines are left out of this test, so a gap inside a section does not end it. The
        // first character is decoded whole because white space may be more than one byte.
        if (!stripped.empty() && !pyIsSpace(sys::decodeUtf8(line, pos))) {
            // "Available Commands:" becomes "available commands". Unindented text that is no title
            // clears the section, so prose after a list is not read as part of it.
            section = sectionTitleRx().match(stripped) ? lowercased(pyRStrip(stripped, ":")) : "";
            continue;
        }
        // A part of the title is enough, so "core commands" and "management commands" all feed the
        // same set.
        if (section.find("command") != std::string::npos) {
            // The pattern wants white space after the name; the added space lets a name that
            // stands alone on its line match.
            if (auto m = commandLineRx().at(line + " "))
                help.commands.insert(m->group(1).value_or(""));
        } else if (section.find("flag") != std::string::npos ||
                   section.find("option") != std::string::npos) {
            readFlagLine(line, help);
        } else if (section == "json fields") {
            for (std::string& word : wordRx().findAll(line)) help.fields.insert(std::move(word));
        }
    }
    return help;
}

// Returns the stored help for the same setup and path, or runs the tool with --help in the
// isolated home. The result is usable only while its `failure` is empty.
Help help(const std::string& tool, const std::vector<std::string>& path, const ToolSetup& setup) {
    std::vector<std::string> key = cacheKey(tool, setup);
    key.insert(key.end(), path.begin(), path.end());
    if (auto cached = helpCache().find(key)) return *cached;
    const std::filesystem::path home = isolatedHome();
    std::vector<std::string> argv = {programFor(tool, setup)};
    argv.insert(argv.end(), path.begin(), path.end());
    argv.push_back("--help");
    auto run = ToolRunner::run(argv, home, env(tool, setup, home.string()), helpTimeLimit);
    Help parsed = parse(run.output);
    parsed.failure = helpFailure(tool, run);
    // Failures are not stored, so a time-out or crash that passes does not stick: the next call
    // runs the tool again.
    if (!parsed.failure) helpCache().store(std::move(key), parsed);
    return parsed;
}

// Skips everything up to a known heading, then takes one name per line until a line is blank,
// unindented or not a single identifier. Without a heading the set is empty.
std::set<std::string> parseJsonFields(const std::string& text) {
    std::set<std::string> fields;
    bool listing = false;
    for (const std::string& line : pyLines(text)) {
        const std::string stripped = pyStrip(line);
        if (!listing) {
            listing = stripped.ends_with("fields for `--json`:") || stripped == "Available fields:";
            continue;
        }
        std::size_t pos = 0;
        if (stripped.empty() || !pyIsSpace(sys::decodeUtf8(line, pos)) ||
            !jsonFieldRx().match(stripped))
            break;
        fields.insert(stripped);
    }
    return fields;
}

// Puts --json last, without its value, which makes gh answer with the list of fields. Only the
// text is used; the exit code is not looked at.
std::set<std::string> jsonFields(const std::vector<std::string>& path, const ToolSetup& setup) {
    std::vector<std::string> key = cacheKey("gh", setup);
    key.insert(key.end(), path.begin(), path.end());
    key.push_back("--json");
    if (auto cached = jsonFieldsCache().find(key)) return *cached;
    const std::filesystem::path home = isolatedHome();
    std::vector<std::string> argv = {setup.gh.value_or("gh")};
    argv.insert(argv.end(), path.begin(), path.end());
    argv.push_back("--json");
    std::set<std::string> fields = parseJsonFields(
        ToolRunner::run(argv, home, env("gh", setup, home.string()), helpTimeLimit).output);
    jsonFieldsCache().store(std::move(key), fields);
    return fields;
}

// Finds flags that helm accepts but leaves out of its help: the flag is put before --help, and
// exit code 0 counts as accepted.
bool helmHiddenFlag(const std::vector<std::string>& path, const std::string& flag,
                    const ToolSetup& setup) {
    std::vector<std::string> key = cacheKey("helm", setup);
    key.insert(key.end(), path.begin(), path.end());
    key.push_back(flag);
    if (auto cached = hiddenFlagCache().find(key)) return *cached;
    const std::filesystem::path home = isolatedHome();
    std::vector<std::string> argv = {setup.helm.value_or("helm")};
    argv.insert(argv.end(), path.begin(), path.end());
    argv.push_back(flag);
    argv.push_back("--help");
    bool accepted =
        ToolRunner::run(argv, home, env("helm", setup, home.string()), helpTimeLimit).code == 0;
    hiddenFlagCache().store(std::move(key), accepted);
    return accepted;
}

namespace {

// One walk of a command line against the help of each level it reaches.
class Walk {
public:
    // argv must hold at least the tool's name, since front() and begin() + 1 are taken without a
    // test. `setup` is kept by reference and must outlive the walk.
    Walk(const std::vector<std::string>& argv, const ToolSetup& setup) : setup_(setup) {
        tool_ = argv.front();
        rest_.assign(argv.begin() + 1, argv.end());
        // "docker-compose up -d" is walked as "docker compose up -d", so both spellings share the
        // same help and cache entries.
        if (tool_ == "docker-compose") {
            tool_ = "docker";
            rest_.insert(rest_.begin(), "compose");
        }
        // The top level is read here already; if that fails, run() skips its loop and returns
        // nothing.
        current_ = help(tool_, path_, setup_);
        failure_ = current_.failure;
    }

    // The first problem of the line; none when it passed or could not be checked (`failure`).
    std::optional<std::string> run() {
        // The index is a member because takeValue() moves it past a word that was used as a flag's
        // value.
        for (i_ = 0; i_ < rest_.size() && !failure_; ++i_) {
            const std::string& word = rest_[i_];
            // Everything after "--" is an argument, so neither flags nor subcommands are looked
            // for there.
            if (word == "--") break;
            std::optional<std::string> problem;
            bool ended = false;
            if (!word.starts_with('-') || word == "-" || numberRx().match(word))
                problem = positional(word, ended);
            else
                problem = flag(word);
            // Tested before the problem, because without a readable help no verdict on the line
            // can be given.
            if (failure_) return std::nullopt;
            if (problem) return problem;
            if (ended) break;
        }
        if (failure_) return std::nullopt;
        // "helm repo" alone stops at a level that only groups others. A bare tool name passes, and
        // a wrong value found earlier is reported in place of this message.
        if (!current_.commands.empty() && !path_.empty() && !deferred_)
            return ticked(tool_ + " " + joined(path_, " ")) + " needs a subcommand";
        // Wrong values come last: an unknown flag or subcommand further along the line has already
        // been returned by now.
        return deferred_;
    }

private:
    std::string shown() const {
        return ticked(path_.empty() ? tool_ : tool_ + " " + joined(path_, " "));
    }

    // Either steps down one level, accepts the word as an argument, or reports it. `ended` is set
    // when the rest of the line is not to be checked against the tool's help.
    std::optional<std::string> positional(const std::string& word, bool& ended) {
        if (current_.commands.empty()) {
            ended = tool_ == "docker" && dockerStopsAt(path_);
            return std::nullopt;
        }
        if (tool_ == "helm" && path_.empty() && isHelmPlugin(word)) {
            ended = true;
            return std::nullopt;
        }
        std::vector<std::string> longer = path_;
        longer.push_back(word);
        // From here on flags are checked against the new level's help, while those before the word
        // were checked against its parent's.
        if (current_.commands.contains(word)) {
            path_ = std::move(longer);
            current_ = help(tool_, path_, setup_);
            failure_ = current_.failure;
            return std::nullopt;
        }
        // The word may be an alias or a command the help does not list, so the tool is asked
        // directly before it is refused.
        Help probe = help(tool_, longer, setup_);
        if (probe.failure) {
            failure_ = probe.failure;
            return std::nullopt;
        }
        std::vector<std::string> named = {tool_};
        named.insert(named.end(), longer.begin(), longer.end());
        // A tool may answer an unknown word with the parent's help, so the text must name the full
        // command. "docker container ps" counts in "docker container ls, docker container ps", but
        // not as the start of a longer name. Escaping keeps special characters in the word
        // literal.
        Rx mentioned("(^|[\\s,])" + Rx::escape(joined(named, " ")) + "([\\s,]|$)", Rx::multiline);
        if (mentioned.search(probe.text)) {
            path_ = std::move(longer);
            current_ = std::move(probe);
            return std::nullopt;
        }
        return shown() + " has no subcommand " + ticked(word);
    }

    // The value of a flag: the inline part, else the next word (consumed).
    std::optional<std::string> takeValue(const std::optional<std::string>& inline_) {
        // An empty inline part still counts: "--name=" gives an empty value and leaves the next
        // word alone.
        if (inline_) return inline_;
        if (i_ + 1 >= rest_.size()) return std::nullopt;
        // The next word is taken even when it starts with a dash; moving the index keeps run()
        // from checking it again as a flag.
        return rest_[++i_];
    }

    // Handles long flags and exact matches first. What remains is a group of short flags ("-it")
    // or a short flag with its value attached ("-nprod").
    std::optional<std::string> flag(const std::string& word) {
        std::size_t eq = word.find('=');
        std::string name = word.substr(0, eq);
        std::optional<std::string> inline_;
        if (eq != std::string::npos) inline_ = word.substr(eq + 1);
        auto known = current_.flags.find(name);
        if (name.starts_with("--") || known != current_.flags.end()) {
            if (known == current_.flags.end()) {
                if (tool_ == "helm" && helmHiddenFlag(path_, name, setup_)) return std::nullopt;
                return "unknown flag " + name + " for " + shown();
            }
            // An inline value is not looked at here, so "--wait=false" passes for a flag without a
            // value.
            if (!known->second) return std::nullopt;
            auto value = takeValue(inline_);
            if (!value) return "flag " + name + " of " + shown() + " needs a value";
            checkValue(name, *value);
            return std::nullopt;
        }
        std::u32string letters = toScalars(name).substr(1);
        auto flagOf = [](char32_t letter) { return "-" + fromScalars(std::u32string(1, letter)); };
        // Stays false only if every letter before the last is a known flag without a value. For
        // "-it" both letters are such flags, so nothing is consumed; for "-n5" the "n" takes a
        // value, so "5" is read as attached. No letters at all, as in "-=x", also skips the group
        // reading, which needs a last letter.
        bool attached = letters.empty();
        for (std::size_t k = 0; !attached && k + 1 < letters.size(); ++k) {
            auto it = current_.flags.find(flagOf(letters[k]));
            if (it == current_.flags.end() || it->second) attached = true;
        }
        if (!attached) {
            std::string last = flagOf(letters.back());
            auto it = current_.flags.find(last);
            if (it != current_.flags.end()) {
                if (!it->second) return std::nullopt;
                auto value = takeValue(inline_);
                if (!value) return "flag " + last + " of " + shown() + " needs a value";
                checkValue(last, *value);
                return std::nullopt;
            }
        }
        if (letters.empty()) return "unknown flag " + name + " for " + shown();
        std::string first = flagOf(letters.front());
        auto it = current_.flags.find(first);
        // Only a first letter that takes a value can explain the rest of the word; a single
        // unknown letter such as "-q" ends here too.
        if (it == current_.flags.end() || !it->second)
            return "unknown flag " + name + " for " + shown();
        // For "-nprod" the value checked is "prod".
        checkValue(first, fromScalars(std::u32string_view(letters).substr(1)));
        return std::nullopt;
    }

    // Records a wrong value without ending the walk, and only the first one. Values with a
    // placeholder are skipped, because the real value is not known yet.
    void checkValue(const std::string& flag, const std::string& value) {
        if (value.find(Shell::placeholder) != std::string::npos) return;
        if (auto choices = current_.enums.find(flag);
            choices != current_.enums.end() && !choices->second.contains(value) && !deferred_) {
            std::vector<std::string> sorted(choices->second.begin(), choices->second.end());
            std::sort(sorted.begin(), sorted.end(),
                      [](const std::string& a, const std::string& b) { return pyLess(a, b); });
            deferred_ =
                flag + " " + value + ": " + shown() + " accepts only {" + joined(sorted, "|") + "}";
        }
        if (flag == "--json" && tool_ == "gh") checkFields(value);
    }

    // gh's --json fields: from the help's "JSON FIELDS" section, else from the list gh prints
    // for --json without a value; when neither gives any, the line counts as not checked.
    void checkFields(const std::string& value) {
        std::set<std::string> fields = current_.fields;
        if (fields.empty()) fields = jsonFields(path_, setup_);
        if (fields.empty()) {
            unchecked_ = true;
            return;
        }
        std::vector<std::string> bad;
        // Parts are trimmed and empty ones dropped, so "title, body," asks for two fields. All
        // unknown names are gathered into one message.
        for (std::string& part : splitOn(value, ","))
            if (!pyStrip(part).empty() && !fields.contains(pyStrip(part)))
                bad.push_back(pyStrip(part));
        if (!bad.empty() && !deferred_)
            deferred_ = "--json fields " + pyRepr(bad) + " do not exist for " + shown();
    }

public:
    // Whether a part of the line could not be checked (gh's --json fields unknown).
    bool unchecked() const { return unchecked_; }
    // Why the line could not be checked at all: a help the tool could not give.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    const ToolSetup& setup_;
    std::string tool_;
    std::vector<std::string> rest_;
    // The subcommands accepted so far, without the tool's name. It has to change together with
    // current_, which holds the help of exactly this level.
    std::vector<std::string> path_;
    Help current_;
    std::size_t i_ = 0;
    // The first wrong value or field list, held back until the rest of the line has been walked.
    std::optional<std::string> deferred_;
    bool unchecked_ = false;
    std::optional<std::string> failure_;
};

}  // namespace

// No result means either that the line passed or that it could not be checked; check() tells the
// two apart.
std::optional<std::string> error(const std::vector<std::string>& argv, const ToolSetup& setup) {
    if (argv.empty()) return std::nullopt;
    return Walk(argv, setup).run();
}

ToolOutcome check(const std::vector<std::string>& argv, const ToolSetup& setup) {
    const std::string tool = argv.empty() ? "" : argv.front();
    const CheckTable::Row& row = rowOf(tool);
    // Returns before any walk, so nothing is run for a tool that is not installed.
    if (!setup.program(row.tool)) return {false, "", std::string(row.missing())};
    // Asked before the walk, because without its plug-in docker would make a valid subcommand look
    // unknown.
    if (tool == "docker" || tool == "docker-compose")
        if (auto plugin = DockerPlugins::missing(argv, setup))
            return {false, "", DockerPlugins::notInstalled(*plugin)};
    Walk walk(argv, setup);
    auto problem = walk.run();
    if (walk.failure()) return {false, "", walk.failure()};
    // A proven mistake outranks fields that could not be checked, so a line with both is reported
    // as wrong.
    if (problem) return {false, *problem, std::nullopt};
    if (walk.unchecked()) return {false, "", std::string(jsonFieldsUnknown)};
    return {true, "ok", std::nullopt};
}

}  // namespace kovari::CLIHelp

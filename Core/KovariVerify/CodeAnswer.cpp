// CodeAnswer: fences, the code per kind with its two-pass fallbacks, and block paths.
#include "KovariVerify/CodeAnswer.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "KovariKit/AnswerText.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/CodeAnswerPatterns.hpp"
#include "System/Utf8.hpp"

namespace kovari {
namespace {

const Rx& tfTopRx() {
    static const Rx rx(
        R"re(^\s*(resource|terraform|provider|variable|module|data|moved|import|removed|locals|output|check|ephemeral)\b)re",
        Rx::multiline);
    return rx;
}
const Rx& k8sSniffRx() {
    static const Rx rx(R"re(^\s*(apiVersion|kind):)re", Rx::multiline);
    return rx;
}
// A transcript's prompt may stand before a command line (Shell::promptPattern).
std::string prompted(std::string_view programs) {
    return R"re(^\s*()re" + std::string(Shell::promptPattern) + ")?(" + std::string(programs) + ")";
}
const Rx& shSniffRx() {
    static const Rx rx(prompted("aws|kubectl|helm|terraform") + R"re(\b)re", Rx::multiline);
    return rx;
}
const Rx& commandSniffRx() {
    static const Rx rx(
        prompted("aws|kubectl|helm|terraform|gh|docker|docker-compose|eksctl") + R"re(\s)re",
        Rx::multiline);
    return rx;
}
// A Terraform block header with its opening brace (`resource "a" "b" {`, `locals {`): a
// `terraform init` line is none.
const Rx& hclHeaderRx() {
    static const Rx rx(
        R"re(^[ \t]*(resource|terraform|provider|variable|module|data|moved|import|removed|locals|output|check|ephemeral)(?:[ \t]+(?:"[^"\n]*"|[\w-]+))*[ \t]*\{)re",
        Rx::multiline);
    return rx;
}
// A line of YAML at the margin: a key (`docker build:`, `"a b":`), a list item, a document marker.
const Rx& yamlMarginLineRx() {
    static const Rx rx(
        R"re(^(?:(?:"[^"\n]*"|'[^'\n]*'|[^\s#'"\-{}\[\]][^:\n]*?)[ \t]*:(?:[ \t]|$)|-(?:[ \t]|$)|---|\.\.\.))re");
    return rx;
}
const Rx& dockerInstructionRx() {
    static const Rx rx(R"re(^(?:FROM|ARG)\s+\S)re", Rx::caseInsensitive);
    return rx;
}
const Rx& dockerfileInstructionRx() {
    static const Rx rx(R"re(^\s*(RUN|COPY|CMD|ENTRYPOINT)\s)re", Rx::multiline);
    return rx;
}

// Whether every line at the margin (the least indent of the lines that are not blank or a
// comment) reads as YAML's, with a key among them: lines indented past it are their values.
bool yamlShaped(std::string_view body) {
    const std::vector<std::string> lines = pyLines(body);
    std::size_t margin = std::string::npos;
    for (const std::string& line : lines) {
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent != std::string::npos && line[indent] != '#') margin = std::min(margin, indent);
    }
    bool key = false;
    for (const std::string& line : lines) {
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent != margin || line[indent] == '#') continue;
        const std::string_view text = std::string_view(line).substr(margin);
        if (!yamlMarginLineRx().at(text)) return false;
        key = key || !(text.starts_with('-') || text.starts_with("..."));
    }
    return key;
}

// A Dockerfile's first instruction is FROM (or ARG before it), and it runs or copies something.
bool dockerfileShaped(std::string_view body) {
    for (const std::string& line : pyLines(body)) {
        const std::string text = pyStrip(line);
        if (text.empty() || text.front() == '#') continue;
        return dockerInstructionRx().at(text) && detail::dockerfileFromRx().search(body) &&
               dockerfileInstructionRx().search(body);
    }
    return false;
}

const Rx& shLineRx() {
    static const Rx rx(prompted("aws|kubectl") + R"re(\s)re");
    return rx;
}
const Rx& fileCommentRx() {
    static const Rx rx(
        R"re(^\s*(?:#|//)\s*(?:(?:file|파일)\s*:\s*)?`?((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))`?\s*$)re",
        Rx::caseInsensitive);
    return rx;
}
const Rx& fileNameRx() {
    static const Rx rx(
        R"re((?:[\w.-]+/)*(?:[\w.-]*\.ya?ml|[\w.-]*Dockerfile[\w.-]*|Containerfile|\.dockerignore|\.env[\w.-]*))re");
    return rx;
}

// A local file name as answers write it: ASCII, so a Korean particle right after it ("a.json을")
// is not part of it.
const Rx& anyFileNameRx() {
    static const Rx rx(R"re((?:[A-Za-z0-9_.-]+/)*[A-Za-z0-9_-][A-Za-z0-9_.-]*\.[A-Za-z0-9]+)re");
    return rx;
}
const Rx& anyFileCommentRx() {
    static const Rx rx(
        R"re(^\s*(?:#|//)\s*(?:(?:file|파일)\s*:\s*)?`?((?:[A-Za-z0-9_.-]+/)*[A-Za-z0-9_-][A-Za-z0-9_.-]*\.[A-Za-z0-9]+)`?\s*$)re",
        Rx::caseInsensitive);
    return rx;
}

std::string lastComponentOf(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool inSet(std::string_view lang, std::initializer_list<std::string_view> set) {
    for (std::string_view item : set)
        if (item == lang) return true;
    return false;
}

// First pass: the labelled bodies that `labelledBody` accepts; when none, the unlabelled bodies
// that `unlabelledBody` accepts.
template <class LabelTest, class LabelledBody, class UnlabelledBody>
std::vector<std::string> twoPass(const std::vector<CodeAnswer::Block>& blocks, LabelTest label,
                                 LabelledBody labelledBody, UnlabelledBody unlabelledBody) {
    std::vector<std::string> result;
    for (const auto& block : blocks)
        if (label(block.lang) && labelledBody(block.body)) result.push_back(block.body);
    if (!result.empty()) return result;
    for (const auto& block : blocks)
        if (block.lang.empty() && unlabelledBody(block.body)) result.push_back(block.body);
    return result;
}

bool anyBody(const std::string&) {
    return true;
}

}  // namespace

namespace detail {

namespace {

// The body of a fenced block with the fence's indent removed from every line.
std::string unindented(std::string_view body, std::size_t indent) {
    std::string result;
    for (std::string_view rest = body; !rest.empty();) {
        std::size_t end = rest.find('\n');
        std::string_view line =
            rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        std::size_t cut = 0;
        while (cut < indent && cut < line.size() && (line[cut] == ' ' || line[cut] == '\t')) ++cut;
        result += line.substr(cut);
    }
    return result;
}

// The body up to its last whole line: a last line with no line feed after it may have been cut,
// and so may a command continued into it ("\", PowerShell's "`").
std::string wholeLines(std::string body) {
    body.erase(body.find_last_of('\n') == std::string::npos ? 0 : body.find_last_of('\n') + 1);
    while (!body.empty()) {
        const std::size_t start = body.find_last_of('\n', body.size() - 2);
        const std::string_view last =
            std::string_view(body).substr(start == std::string::npos ? 0 : start + 1);
        const std::string end = pyRStrip(last, " \t\r\n");
        if (!end.ends_with('\\') && !end.ends_with('`')) break;
        body.erase(start == std::string::npos ? 0 : start + 1);
    }
    return body;
}

}  // namespace

const Rx& dockerfileFromRx() {
    static const Rx rx(R"re(^\s*FROM\s+\S)re", Rx::multiline | Rx::caseInsensitive);
    return rx;
}

std::vector<Fenced> closedFences(std::string_view text) {
    std::vector<Fenced> result;
    for (FencedBlock& at : fencedBlocks(text)) {
        CodeAnswer::Block block{
            at.language(), std::string(text.substr(at.bodyBegin, at.bodyEnd - at.bodyBegin)), ""};
        if (at.indent > 0)
            block.shown = std::exchange(block.body, unindented(block.body, at.indent));
        if (!at.closed) {
            const bool shell = CodeAnswer::isShLang(block.lang) ||
                               (block.lang.empty() && CodeAnswer::looksLikeCommands(block.body));
            if (!shell) continue;
            std::string whole = wholeLines(block.body);
            block.cut = whole != block.body;
            if (block.shown.empty()) block.shown = block.body;
            block.body = std::move(whole);
        }
        if (CodeAnswer::isPowerShellLang(block.lang)) {
            if (block.shown.empty()) block.shown = block.body;
            block.body = Shell::fromPowerShell(block.body);
        }
        result.push_back({std::move(block), std::move(at)});
    }
    return result;
}

}  // namespace detail

// Sanitised once here: every member matches patterns over text_ and cuts text_ at the offsets they
// give, which hold only for valid UTF-8.
CodeAnswer::CodeAnswer(std::string text)
    : text_(sys::isValidUtf8(text) ? std::move(text) : sys::lossyUtf8(text)) {
    for (detail::Fenced& fenced : detail::closedFences(text_))
        blocks_.push_back(std::move(fenced.block));
}

std::string CodeAnswer::Block::key() const {
    return AnswerText::codeKey(shown.empty() ? body : shown);
}

bool CodeAnswer::isTfLang(std::string_view lang) {
    return inSet(lang, {"hcl", "terraform", "tf", "hcl2"});
}
bool CodeAnswer::isYamlLang(std::string_view lang) {
    return inSet(lang, {"yaml", "yml"});
}
bool CodeAnswer::isShLang(std::string_view lang) {
    return inSet(lang, {"bash", "sh", "shell", "zsh", "console", "shell-session"}) ||
           isPowerShellLang(lang);
}
bool CodeAnswer::isPowerShellLang(std::string_view lang) {
    return inSet(lang, {"powershell", "ps1", "pwsh", "posh", "ps"});
}
bool CodeAnswer::isOtherShellLang(std::string_view lang) {
    return inSet(lang, {"cmd", "bat", "batch", "dos", "doscon", "fish", "csh", "tcsh", "nu",
                        "nushell", "ksh", "elvish", "xonsh"});
}
bool CodeAnswer::isJsonLang(std::string_view lang) {
    return inSet(lang, {"json", "jsonc"});
}
bool CodeAnswer::looksLikeCommands(std::string_view body) {
    return unlabelled(body) == Holds::script;
}

CodeAnswer::Holds CodeAnswer::unlabelled(std::string_view body) {
    if (yamlShaped(body)) return Holds::yaml;
    if (hclHeaderRx().search(body)) return Holds::hcl;
    if (dockerfileShaped(body)) return Holds::dockerfile;
    if (commandSniffRx().search(body)) return Holds::script;
    return Holds::text;
}
bool CodeAnswer::isDockerfileLang(std::string_view lang) {
    return inSet(lang, {"dockerfile", "docker", "containerfile"});
}

std::vector<std::string> CodeAnswer::hclBlocks() const {
    auto hasTopLevel = [](const std::string& body) { return tfTopRx().search(body); };
    return twoPass(blocks_, isTfLang, hasTopLevel,
                   [](const std::string& body) { return unlabelled(body) == Holds::hcl; });
}

std::string CodeAnswer::hcl() const {
    return joined(hclBlocks(), "\n");
}

std::vector<std::string> CodeAnswer::yamlBlocks() const {
    return twoPass(blocks_, isYamlLang, anyBody, [](const std::string& body) {
        return unlabelled(body) == Holds::yaml && k8sSniffRx().search(body);
    });
}

std::string CodeAnswer::yamlText() const {
    return joined(yamlBlocks(), "\n");
}

std::vector<std::string> CodeAnswer::shBlocks() const {
    return twoPass(blocks_, isShLang, anyBody, [](const std::string& body) {
        return unlabelled(body) == Holds::script && shSniffRx().search(body);
    });
}

std::string CodeAnswer::sh() const {
    // Each block read as the script it is, so a transcript's output never swallows the next
    // block's lines.
    std::vector<std::string> scripts;
    for (const std::string& block : shBlocks()) scripts.push_back(Shell::withoutPrompts(block));
    std::string script = joined(scripts, "\n");
    if (!script.empty()) return script;
    // A block left open at the end is no prose: its last line may have been cut. Nor is a block
    // of another shell, whose lines follow that shell's syntax.
    std::string prose;
    std::size_t position = 0;
    for (const FencedBlock& at : fencedBlocks(text_)) {
        if (at.closed && !isOtherShellLang(at.language())) continue;
        prose += text_.substr(position, at.begin - position);
        position = at.end;
    }
    prose += text_.substr(std::min(position, text_.size()));
    std::vector<std::string> lines;
    for (std::string& line : pyLines(prose))
        if (auto m = shLineRx().at(line)) lines.push_back(line.substr(m->groups()[2]->begin));
    return joined(lines, "\n");
}

std::vector<Shell::Words> CodeAnswer::commands() const {
    std::string script = sh();
    if (script.empty()) return {};
    return Shell::commands(script);
}

std::vector<Shell::AwsCommand> CodeAnswer::aws() const {
    std::vector<Shell::AwsCommand> result;
    for (Shell::Words& words : commands())
        if (CheckTable::isLineOf(words, "aws")) result.emplace_back(std::move(words));
    return result;
}

std::optional<std::string> CodeAnswer::firstJSON() const {
    for (const auto& block : blocks_) {
        if (!isJsonLang(block.lang)) continue;
        if (!nlohmann::json::parse(block.body, nullptr, false).is_discarded()) return block.body;
    }
    return std::nullopt;
}

namespace {

// One block as the answer names it: the file names of its fence line, of its first-line comment
// and the last of the prose line just before it, its content as the file's (a JSON block without
// its naming comment) and its body as written.
struct Named {
    std::vector<std::string> fence;
    std::string comment;
    std::string prose;
    // The same names where the line gives them whole (not the end of an absolute path).
    std::string fenceShown;
    std::string proseShown;
    std::string content;
    std::string body;
    bool script = false;
};

// The file names of a line as answers write them, each with whether the line gives it whole: a
// name that continues a path the pattern does not take (`/etc/x.conf`, `~/a.txt`, `C:\\a.txt`)
// is only the last part of that path.
std::vector<std::pair<std::string, bool>> fileNamesIn(std::string_view line) {
    std::vector<std::pair<std::string, bool>> names;
    for (const RxMatch& m : anyFileNameRx().matches(line)) {
        const std::size_t begin = m.range().begin;
        const bool whole =
            begin == 0 || std::string_view("/\\~:").find(line[begin - 1]) == std::string_view::npos;
        names.emplace_back(std::string(line.substr(begin, m.range().end - begin)), whole);
    }
    return names;
}

std::vector<Named> namedBlocks(const std::string& text) {
    std::vector<Named> result;
    std::size_t position = 0;
    for (const detail::Fenced& fenced : detail::closedFences(text)) {
        std::string_view prose =
            std::string_view(text).substr(position, fenced.at.begin - position);
        position = fenced.at.end;
        const std::string& body = fenced.block.body;
        std::string first = pyLStrip(body, "\n");
        first = first.substr(0, first.find('\n'));
        std::string line;
        for (std::string& candidate : pyLines(prose))
            if (!pyStrip(candidate).empty()) line = std::move(candidate);
        Named named;
        for (const auto& [name, whole] : fileNamesIn(fenced.at.info)) {
            if (named.fence.empty() && whole) named.fenceShown = name;
            named.fence.push_back(name);
        }
        const auto comment = anyFileCommentRx().at(first);
        if (comment) named.comment = comment->group(1).value_or("");
        if (const auto names = fileNamesIn(line); !names.empty()) {
            named.prose = names.back().first;
            if (names.back().second) named.proseShown = named.prose;
        }
        named.content = body;
        // A naming comment would make a JSON file unreadable; the user keeps only the content.
        if (comment && CodeAnswer::isJsonLang(fenced.block.lang)) {
            std::string rest = pyLStrip(body, "\n");
            named.content = rest.substr(std::min(rest.size(), first.size() + 1));
        }
        named.body = body;
        named.script = CodeAnswer::isShLang(fenced.block.lang) ||
                       (fenced.block.lang.empty() && CodeAnswer::looksLikeCommands(body));
        result.push_back(std::move(named));
    }
    return result;
}

// A file name as a relative path inside a folder: plain parts of letters, digits and "_.-" (none
// of them "." or ".."), "./" in front dropped; empty when it is anything else.
std::string plainRelative(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    if (name.empty() || name.size() > 200) return "";
    std::size_t parts = 0;
    for (std::string_view rest = name; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || ++parts > 8) return "";
        for (char c : part)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
                return "";
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (slash != std::string_view::npos && rest.empty()) return "";
    }
    return std::string(name);
}

// Files of data, never the content of a script block that the prose before it happens to name.
bool isDataFile(std::string_view name) {
    for (std::string_view ending : {".json", ".yaml", ".yml", ".html", ".txt", ".md", ".xml", ".tf",
                                    ".tfvars", ".toml", ".ini", ".csv"})
        if (name.ends_with(ending)) return true;
    return false;
}

}  // namespace

std::optional<std::string> CodeAnswer::fileBody(std::string_view path, std::string* block) const {
    const std::string wanted = lastComponentOf(path);
    if (wanted.empty()) return std::nullopt;
    // Claims in order of strength: the fence line, the first-line comment, the prose before.
    const std::vector<Named> blocks = namedBlocks(text_);
    const Named* best = nullptr;
    int bestStrength = 0;
    for (const Named& named : blocks) {
        int strength = 0;
        if (std::any_of(named.fence.begin(), named.fence.end(),
                        [&](const std::string& name) { return lastComponentOf(name) == wanted; }))
            strength = 3;
        else if (!named.comment.empty() && lastComponentOf(named.comment) == wanted)
            strength = 2;
        else if (!named.prose.empty() && lastComponentOf(named.prose) == wanted)
            strength = 1;
        if (strength > bestStrength) {
            best = &named;
            bestStrength = strength;
        }
    }
    if (!best) return std::nullopt;
    if (block) *block = best->body;
    return best->content;
}

std::vector<CodeAnswer::ShownFile> CodeAnswer::shownFiles() const {
    struct Claim {
        int strength;
        std::size_t order;
        const Named* named;
    };
    const std::vector<Named> blocks = namedBlocks(text_);
    std::map<std::string, Claim> claims;
    std::vector<std::string> order;  // names in the order they were first claimed
    for (const Named& named : blocks) {
        std::string name;
        int strength = 0;
        if (!named.fence.empty()) {
            name = named.fenceShown;
            strength = 3;
        } else if (!named.comment.empty()) {
            name = named.comment;
            strength = 2;
        } else if (!named.prose.empty() && !(named.script && isDataFile(named.prose))) {
            name = named.proseShown;
            strength = 1;
        }
        name = plainRelative(name);
        if (name.empty() || named.content.size() > maxShownFileBytes) continue;
        auto [it, inserted] = claims.try_emplace(name, Claim{strength, order.size(), &named});
        if (inserted)
            order.push_back(name);
        else if (strength > it->second.strength)
            it->second = Claim{strength, it->second.order, &named};
    }
    std::vector<ShownFile> result;
    for (const std::string& name : order) {
        if (result.size() >= maxShownFiles) break;
        result.push_back({name, claims.at(name).named->content});
    }
    return result;
}

std::string CodeAnswer::blockPath(std::string_view body, std::string_view prose) {
    std::string rest = pyLStrip(body, "\n");
    std::string first = rest.substr(0, rest.find('\n'));
    if (auto m = fileCommentRx().at(first)) return m->group(1).value_or("");
    std::vector<std::string> names = fileNameRx().findAll(prose);
    return names.empty() ? std::string() : names.back();
}

}  // namespace kovari

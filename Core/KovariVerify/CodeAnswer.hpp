// CodeAnswer: the fenced code blocks of an answer and the code that verification can check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KovariVerify/Shell.hpp"
#include "KovariVerify/YAMLValue.hpp"

namespace kovari {

// An immutable value; every member is computed from the text when read.
class CodeAnswer {
public:
    struct Block {
        std::string lang;  // the label in lower case, empty when none
        std::string body;  // up to the closing fence, its last line feed included
        std::string path;  // the file the block belongs to (cicdBlocks only)
        // The body as the answer shows it when its fence was indented (inside a list item): `body`
        // has that indent removed from every line. Empty when the fence was not indented.
        std::string shown = {};
        // A shell block left open at the answer's end whose last line may have been cut (no line
        // feed after it, or a "\" continuing into it): those lines are left out of `body`, never
        // run, and `shown` holds the block as the answer shows it.
        bool cut = false;
        bool operator==(const Block&) const = default;

        // The key (AnswerText::codeKey) of the block as the answer shows it.
        std::string key() const;
    };
    struct Workflow {
        std::string path;
        std::string text;
        YAMLValue doc;     // always a map (empty when the body does not read as one)
        std::string file;  // unique name under .github/workflows
    };
    struct ComposeFile {
        std::string path;
        std::string text;
        YAMLValue doc;  // always a map
        // The local files it references: env_file entries, then secrets and configs files.
        std::vector<std::string> needs() const;
    };

    // Invalid UTF-8 in the text is replaced (U+FFFD) first.
    explicit CodeAnswer(std::string text);

    const std::string& text() const { return text_; }
    const std::vector<Block>& blocks() const { return blocks_; }

    static bool isTfLang(std::string_view lang);
    static bool isYamlLang(std::string_view lang);
    // The labels of a POSIX shell's script or transcript, PowerShell's among them: a PowerShell
    // block's body is read as Shell::fromPowerShell gives it.
    static bool isShLang(std::string_view lang);
    static bool isPowerShellLang(std::string_view lang);
    // The labels of a shell whose lines no reader here reads (cmd, fish …): such a block's command
    // lines are named as not checked, never failed for that shell's own syntax.
    static bool isOtherShellLang(std::string_view lang);
    static bool isJsonLang(std::string_view lang);
    static bool isDockerfileLang(std::string_view lang);
    // What an unlabelled block holds, read from the block as a whole, in this order: YAML (every
    // line at the margin a key, a list item or a document marker), HCL (a Terraform block header
    // with its brace), a Dockerfile (FROM or ARG its first instruction), a script (a line of a tool
    // of this field: aws, kubectl, helm, terraform, gh, docker, eksctl, a transcript's prompt
    // allowed before it), else text. Every reader of unlabelled blocks asks this one rule, so a
    // YAML key named `docker build:` is never read as a command line.
    enum class Holds { yaml, hcl, dockerfile, script, text };
    static Holds unlabelled(std::string_view body);
    // Whether the block is YAML: labelled so, or unlabelled and holding YAML.
    static bool isYaml(const Block& block);
    // Whether an unlabelled block's body reads as command lines: it holds a script.
    static bool looksLikeCommands(std::string_view body);

    std::vector<std::string> hclBlocks() const;
    std::string hcl() const;
    std::vector<std::string> yamlBlocks() const;
    std::string yamlText() const;
    std::vector<std::string> shBlocks() const;
    // The shell blocks joined, or the prose lines that start with aws or kubectl.
    std::string sh() const;
    std::vector<Shell::Words> commands() const;
    std::vector<Shell::AwsCommand> aws() const;
    // The body of the block the answer gives for a local file, matched on the file's last path
    // component: named in the fence line (```json title="a.json"), else in the block's first-line
    // comment, else last in the prose line just before it; none when no block is named for it.
    // `block`, when given, receives the block's body as written (a naming comment included).
    std::optional<std::string> fileBody(std::string_view path, std::string* block = nullptr) const;
    // The files the answer shows by name, to be laid in a check's folder before its tool runs:
    // each block named by a file name in its fence line, else in its first-line comment, else
    // last in the prose line just before it (never a data file for a script block), the
    // strongest claim winning a name (the first of equals). Only plain relative names inside the
    // folder (no "..", no absolute path), at most maxShownFiles, each at most maxShownFileBytes.
    struct ShownFile {
        std::string path;
        std::string body;
        bool operator==(const ShownFile&) const = default;
    };
    static constexpr std::size_t maxShownFiles = 32;
    static constexpr std::size_t maxShownFileBytes = 256 * 1024;
    std::vector<ShownFile> shownFiles() const;
    // The body of the first JSON block that parses.
    std::optional<std::string> firstJSON() const;
    // The file named in the block's first-line comment, else the last file name in the prose line.
    static std::string blockPath(std::string_view body, std::string_view prose);

    // Every block with its path, from its first-line comment or the prose line just before it.
    std::vector<Block> cicdBlocks() const;
    std::vector<Workflow> workflows() const;
    std::vector<ComposeFile> composeFiles() const;
    std::vector<std::string> dockerfiles() const;
    // The YAML blocks that are Kubernetes manifests: a document with top-level apiVersion and kind
    // and no template syntax, and not a workflow or a Compose file; then heredocManifests.
    std::vector<std::string> manifestBlocks() const;
    // The YAML blocks a kustomization of the answer (kind Kustomization, or a block named
    // kustomization.yaml) lists as patch files (`patches` paths, `patchesStrategicMerge`): each
    // is a part of an object, checked by no tool as a whole one.
    std::vector<std::string> kustomizePatches() const;
    // A manifest a shell block hands to `kubectl apply|create -f -` through a here-doc, with the
    // key of that block.
    struct Embedded {
        std::string text;
        std::string key;
    };
    std::vector<Embedded> heredocManifests() const;
    // Whether the YAML text is a Kubernetes manifest by itself (the test of manifestBlocks).
    static bool isManifest(std::string_view yaml);
    // Why a YAML block that is no manifest, workflow or Compose file is not checked, and the short
    // name of what it is; none for the blocks that are checked.
    struct NotChecked {
        std::string reason;
        std::string what;
    };
    std::optional<NotChecked> uncheckedYaml(const Block& block) const;
    // One script per run step of a workflow, its environment exported in front.
    static std::vector<std::string> runScripts(const YAMLValue& doc);
    // The commands of each run step: Shell::commands of each script of runScripts, with the
    // environment read once per job instead of once per step.
    static std::vector<std::vector<Shell::Words>> runCommands(const YAMLValue& doc);
    // The commands of each CI/CD script: the shell blocks (the prose's command lines when there
    // are none), then the run steps of each workflow, one list per script.
    std::vector<std::vector<Shell::Words>> cicdScripts() const;
    // The commands of every script of cicdScripts, in order.
    std::vector<Shell::Words> cicdCommands() const;

private:
    std::string text_;
    std::vector<Block> blocks_;
};

}  // namespace kovari

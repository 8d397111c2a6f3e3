// CheckTable: the rows, and the readings every reader of the table shares.
#include "KovariVerify/CheckTable.hpp"

#include <algorithm>
#include <set>

#include "KovariVerify/InfraChecks.hpp"

namespace kovari::CheckTable {

// Holds the checks as one static table and answers each lookup by scanning it from the top, so row
// order settles both the first match and the report order. Lookups hand out pointers into that
// table, which stay valid because it is built once and is const. A command line finds its row by
// its first word in ofProgram, then must reach that row's minWords in lineCheck, on which isLineOf
// builds. isPlumbing stands apart with its own set of names.
const std::vector<Row>& rows() {
    using enum Takes;
    using namespace InfraVerify::detail;
    // Rows that take blocks list no programs, so ofProgram can never return them.
    static const std::vector<Row> table = {
        {"terraform validate", "terraform", hcl, {}, 0, true, terraformValidate},
        {"actionlint", "actionlint", workflows, {}, 0, true, actionlint},
        {"docker compose config", "docker", composeFiles, {}, 0, false, composeConfig},
        {"hadolint", "hadolint", dockerfiles, {}, 0, true, hadolint},
        {"kubeconform", "kubeconform", manifests, {}, 0, true, kubeconform},
        {"gh", "gh", commandLines, {"gh"}, 1, false, helpLines},
        {"docker", "docker", commandLines, {"docker", "docker-compose"}, 1, false, helpLines},
        {"AWS CLI", "aws", commandLines, {"aws"}, 2, true, awsLines},
        {"helm", "helm", commandLines, {"helm"}, 2, false, helmLines},
    };
    return table;
}

const VerifyTools::Tool& Row::entry() const {
    // Every row's tool is in the catalogue (CheckTableTests ties them).
    return *VerifyTools::tool(tool);
}

const Row* row(std::string_view name) {
    for (const Row& entry : rows())
        if (entry.name == name) return &entry;
    return nullptr;
}

// An unknown name gives an empty string, not an error.
std::string missing(std::string_view name) {
    const Row* entry = row(name);
    return entry ? std::string(entry->missing()) : std::string();
}

const Row* ofProgram(std::string_view program) {
    for (const Row& entry : rows())
        if (std::find(entry.programs.begin(), entry.programs.end(), program) !=
            entry.programs.end())
            return &entry;
    return nullptr;
}

// `aws` alone finds its row but has 1 word against a minWords of 2, so the result is null; `gh`
// alone passes with 1. The empty test must come first, as front() needs a word.
const Row* lineCheck(const Shell::Words& words) {
    const Row* entry = words.empty() ? nullptr : ofProgram(words.front());
    return entry && words.size() >= entry->minWords ? entry : nullptr;
}

// A non-null lineCheck proves there is a first word to compare. `docker-compose up` is a line of
// "docker-compose", not of "docker", though both share a row.
bool isLineOf(const Shell::Words& words, std::string_view program) {
    return lineCheck(words) && words.front() == program;
}

bool ofDomain(const Row& row, std::string_view domain) {
    const auto& domains = row.domains();
    return std::find(domains.begin(), domains.end(), domain) != domains.end();
}

// Two passes with opposite tests place every row exactly once and keep table order within each
// group.
std::vector<const Row*> inOrder(std::string_view domain) {
    std::vector<const Row*> order;
    for (const Row& entry : rows())
        if (ofDomain(entry, domain)) order.push_back(&entry);
    for (const Row& entry : rows())
        if (!ofDomain(entry, domain)) order.push_back(&entry);
    return order;
}

// Matches the whole word, case included: `/bin/cat` is not found as `cat`.
bool isPlumbing(std::string_view program) {
    static const std::set<std::string_view> plumbing = {
        // the shell's own words and builtins
        "cd", "echo", "printf", "export", "unset", "set", "source", ".", "read", "test", "[", "[[",
        "]]", "]", "true", "false", "exit", "return", "shift", "local", "declare", "readonly",
        "alias", "wait", "trap", "eval", "command", "type", "hash", "umask", "pushd", "popd", "fi",
        "done", "esac", "then", "else", "do", "}", "{", "case", "for", "in", "function", "break",
        "continue", "ulimit", "history", "clear",
        // files and text
        "ls", "pwd", "mkdir", "rmdir", "rm", "cp", "mv", "ln", "touch", "chmod", "chown", "cat",
        "tee", "head", "tail", "wc", "sort", "uniq", "cut", "tr", "grep", "egrep", "fgrep", "sed",
        "awk", "jq", "yq", "xargs", "base64", "date", "env", "which", "find", "diff", "less",
        "more", "basename", "dirname", "realpath", "readlink", "seq", "column", "printenv", "sleep",
        "stat", "file", "du", "df", "nl", "paste", "rev", "split", "whoami", "id", "hostname",
        "uname", "tree", "watch", "timeout", "nohup", "envsubst", "md5sum", "sha256sum", "sha1sum",
        "shasum", "openssl", "uuidgen", "tac", "install",
        // archives and downloads
        "tar", "zip", "unzip", "gzip", "gunzip", "curl", "wget"};
    return plumbing.contains(program);
}

}  // namespace kovari::CheckTable

// The four tool definitions a tool-calling model sees (texts byte-exact) and the dispatch of one
// call.
#include "KovariKit/Text.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"
#include "System/Utf8.hpp"

namespace kovari::workspace {

namespace {

using Parameter = ToolDefinition::Parameter;
using Kind = Parameter::Kind;

// The three argument readers share one rule: an absent name gives none, and a present one gives
// whatever its typed accessor returns. They report nothing themselves; run() decides which
// absences are errors and which take a default.
std::optional<std::string> stringArgument(const ToolInvocation& call, const std::string& name) {
    auto it = call.arguments.find(name);
    if (it == call.arguments.end()) return std::nullopt;
    return it->second.string();
}

std::optional<std::int64_t> integerArgument(const ToolInvocation& call, const std::string& name) {
    auto it = call.arguments.find(name);
    if (it == call.arguments.end()) return std::nullopt;
    return it->second.integer();
}

std::optional<bool> booleanArgument(const ToolInvocation& call, const std::string& name) {
    auto it = call.arguments.find(name);
    if (it == call.arguments.end()) return std::nullopt;
    return it->second.boolean();
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The tool and parameter names must match the strings run() compares and looks up: one
// changed only here would be offered to the model and then answered as unknown or ignored.
const std::vector<ToolDefinition>& WorkspaceTools::definitions() {
    // The flag after each description is true for just the arguments whose absence run() answers
    // with missing(): the pattern of glob and grep, and the path of read_file. The list after it
    // holds the accepted values and is filled for output_mode alone.
    static const std::vector<ToolDefinition> tools = {
        {"list_dir",
         "List the files and folders in a folder the user added. Folders end with /.",
         {{"path",
           Kind::string,
           "Folder to list, relative to the added folder. Use . for the top.",
           false,
           {}}}},
        {"glob",
         "Find files by name pattern, such as **/*.tf or src/**/*.swift. Newest first, at most "
         "100.",
         {{"pattern", Kind::string, "Glob pattern relative to the added folder.", true, {}},
          {"path", Kind::string, "Folder to search in. Default: everything added.", false, {}}}},
        {"grep",
         "Search file contents with a regular expression.",
         {{"pattern", Kind::string, "Regular expression to search for.", true, {}},
          {"path",
           Kind::string,
           "File or folder to search in. Default: everything added.",
           false,
           {}},
          {"glob",
           Kind::string,
           "Only search files whose path matches this glob, such as *.yaml.",
           false,
           {}},
          {"output_mode",
           Kind::string,
           "files_with_matches (default), content (matching lines), or count.",
           false,
           {"files_with_matches", "content", "count"}},
          {"ignore_case",
           Kind::boolean,
           "Match without regard to upper and lower case.",
           false,
           {}}}},
        {"read_file",
         "Read a text file with line numbers. Long files come back in parts; use offset to go on.",
         {{"path", Kind::string, "File to read, relative to the added folder.", true, {}},
          {"offset", Kind::integer, "First line to read, counting from 1.", false, {}},
          {"limit", Kind::integer, "How many lines to read.", false, {}}}},
    };
    return tools;
}

// The first text is the answer to the model and the second the short trace; the closing true marks
// a failure, as in the other error outcomes.
ToolOutcome WorkspaceTools::missing(const std::string& name, const std::string& tool) {
    return ToolOutcome{"Error: " + tool + " needs " + name + ".", tool + ": " + name + " 없음",
                       true};
}

ToolOutcome WorkspaceTools::run(const ToolInvocation& call) const {
    // Declared outside the try so that normal results, error answers and caught exceptions all
    // pass through the UTF-8 conversion at the end.
    ToolOutcome outcome;
    try {
        if (call.name == "list_dir") {
            // Only an absent path becomes the top folder; an empty string is handed to listDir()
            // as it is.
            outcome = listDir(stringArgument(call, "path").value_or("."));
        } else if (call.name == "glob") {
            auto pattern = stringArgument(call, "pattern");
            // An empty pattern is treated like an absent one. The path stays optional, so glob()
            // can tell "everything added" from a named folder.
            outcome = !pattern || pattern->empty() ? missing("pattern", call.name)
                                                   : glob(*pattern, stringArgument(call, "path"));
        } else if (call.name == "grep") {
            auto pattern = stringArgument(call, "pattern");
            // The defaults promised in the definitions are applied here: files_with_matches for
            // the mode and false for ignore_case. An output_mode outside the listed values is not
            // stopped at this point but goes on to grep().
            outcome =
                !pattern || pattern->empty()
                    ? missing("pattern", call.name)
                    : grep(*pattern, stringArgument(call, "path"), stringArgument(call, "glob"),
                           stringArgument(call, "output_mode").value_or("files_with_matches"),
                           booleanArgument(call, "ignore_case").value_or(false));
        } else if (call.name == "read_file") {
            auto path = stringArgument(call, "path");
            outcome = !path || path->empty() ? missing("path", call.name)
                                             : readFile(*path, integerArgument(call, "offset"),
                                                        integerArgument(call, "limit"));
        } else {
            // Names are compared exactly, so "Grep" ends up here. The model gets the name back in
            // full, while the trace takes it through traceEcho().
            outcome = ToolOutcome{"Error: there is no tool named " + call.name + ".",
                                  "모르는 도구 " + traceEcho(call.name), true};
        }
    } catch (const std::exception& error) {
        // The tools report their failures as outcomes; this only keeps a resource failure (memory)
        // from crossing into the model client.
        outcome = refused(error, traceOutcome(traceEcho(call.name), "실패"));
    }
    // Names read from disk may hold bytes that are not UTF-8; the model client needs valid text.
    outcome.text = sys::lossyUtf8(outcome.text);
    // The trace is converted separately because it can carry the same file names as the text.
    outcome.trace = sys::lossyUtf8(outcome.trace);
    return outcome;
}

}  // namespace kovari::workspace

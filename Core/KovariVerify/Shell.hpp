// Shell: reads a bash script into the simple commands it would run, without running anything.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::Shell {

// One simple command: the program name first, then its arguments.
using Words = std::vector<std::string>;
// Variables with a statically known value, by name.
using Variables = std::map<std::string, std::string>;

// Stands for anything only a run of the script could tell. All digits, so numeric options accept
// it, and unusual enough for the AWS check to recognise it in an error message afterwards.
inline constexpr std::string_view placeholder = "1700000000000";

// A value longer than this is not stored: the variable counts as computed and reads as the
// placeholder. Values can double on every line ("a=$a$a"), and no check needs more to judge a
// command.
inline constexpr std::size_t maxValueBytes = 4096;
// Known values inserted into the lines of one script in total; past this, further references read
// as the placeholder, so a few hundred bytes of script never expand into megabytes of commands.
inline constexpr std::size_t maxInsertedBytes = 256 * 1024;
// The work function expansion may do in one script, in bytes: every byte it writes (the bodies'
// lines as copied, with their arguments and locals filled in) and every byte of a line it wrote
// that it reads again to find the calls in it. A call whose body no longer fits stays as written;
// an argument that no longer fits stays a reference and reads as the placeholder; a written line
// past it is not searched for calls. Every later reader takes the written commands' bytes several
// times over (an 8 KB script that writes a megabyte costs a third of a second to check), so this
// is a few times the longest answer, not more.
inline constexpr std::size_t maxExpansionWork = 128 * 1024;
// A command's argument is quoted in messages up to this many characters, then cut with "…".
inline constexpr std::size_t maxShownArgument = 200;

// The prompt a console transcript shows before a command, as a regular expression to match at a
// line's start (after any indent): "$ ", "% " (zsh), "user@host:~$ ", "[user@host dir]$ ",
// "bash-5.1$ ", "PS C:\\> " or "PS> " (PowerShell). A root shell's "# " is not among them: it
// reads as a prompt only in a block that reads as a transcript (see withoutPrompts).
inline constexpr std::string_view promptPattern =
    R"re((?:[$%]|[\w.-]+@[\w.-]+(?:[: ][^\s$#%]*)?\s?[$#%]|\[[^\]\n]+\][$#%]|[\w.-]+-\d+(?:\.\d+)*[$#%]|PS(?: [^>\n]*)?>)(?: |$))re";

// A console transcript read as the script it ran: a line starting with a prompt (promptPattern) is
// a command (the prompt removed); the lines that continue one (after a trailing "\", inside a
// here-doc it opens, or behind a continuation prompt: "> ", zsh's "quote> ", PowerShell's ">> ")
// follow it with that prompt removed; every other line is output the session printed, which is
// never run. A root shell's "# " prompt counts only in a block that reads as a transcript: a
// "# " line of a command of this field followed by output, and no line without a prompt that
// reads as a command (so a script's comments stay comments). A text with no prompt line is no
// transcript and is returned as it is.
//   "$ aws s3api put-object-tagging --bucket b \\\n>   --tagging 'TagSet=[]'\nupload: ok"
//   → "aws s3api put-object-tagging --bucket b \\\n  --tagging 'TagSet=[]'\n"
std::string withoutPrompts(std::string_view script);

// A PowerShell script as the bash reader reads it: lines continued with a trailing backtick
// joined, `$name = value` and `$env:NAME = value` as assignments (a value that starts with a
// program's name as that command's output), and each line that only PowerShell reads (a backtick
// left inside it, "$(", "@(", "@{", a here-string with its lines, a block comment) replaced by a
// `powerShellLine`, a program no check is for, so the line is named as not checked rather than
// failed for PowerShell's own syntax.
//   "aws s3 cp a s3://b/a `\n  --acl private" → "aws s3 cp a s3://b/a   --acl private\n"
inline constexpr std::string_view powerShellLine = "powershell";
std::string fromPowerShell(std::string_view script);

// Every simple command of the script, in order: a transcript's prompts and output removed, quoting
// resolved, the script's own variables and substitutions applied, comments, heredoc bodies and
// redirection targets skipped, function calls expanded. Never fails: what cannot be read yields
// fewer commands.
std::vector<Words> commands(std::string_view script);
// The same with variables already known before the script's first line, as if each had been
// assigned its value in front of it (a workflow's environment).
std::vector<Words> commands(std::string_view script, const Variables& preset);
// A variable known before the script's first line, or null. Asked only for the names the script
// refers to, so a large environment costs nothing per script.
using PresetLookup = std::function<const std::string*(const std::string& name)>;
std::vector<Words> commands(std::string_view script, const PresetLookup& preset);

// An unclosed quote, or a backslash at the very end of the text.
struct LexError {};

// A POSIX-mode word splitter with optional operator words ("();<>|&") and "#" comments.
struct Lexer {
    std::u32string input;
    std::u32string punctuation;
    bool comments = false;
    std::int64_t pos = 0;
    std::optional<char32_t> state = U' ';  // none once the end of input was reached
    std::u32string token;
    std::vector<char32_t> pushback;  // read again first; used only when punctuation is on

    Lexer(std::u32string text, std::u32string punctuationChars, bool withComments);
    // The next word, or none at the end. Throws LexError.
    std::optional<std::u32string> next();
};

// Splits a text into words. Throws LexError.
Words tokens(std::string_view text, bool punctuation, bool comments);
// The same without operator words.
Words split(std::string_view text, bool comments);
// Whether the line ends inside a quoted string.
bool openQuote(std::string_view line);

// Statically known variables of the script's lines; a name ever read, looped over or computed has
// none, even when it was also assigned a static value.
Variables shellEnv(const std::vector<std::string>& lines, Variables preset = {});
// The values of each variable that only a `for NAME in …` loop over literal words sets (never
// assigned, read or looped over anything else), in order, at most `maxLoopValues` each.
inline constexpr std::size_t maxLoopValues = 4;
std::map<std::string, std::vector<std::string>> loopValues(const std::vector<std::string>& lines);
// The static value of an assignment's right-hand side, or none.
std::optional<std::string> assignValue(std::string_view raw, const Variables& known);
// The line with variables and substitutions replaced; inner texts of command substitutions are
// appended to `found`.
std::string replaceSubst(std::string_view line, std::vector<std::string>& found,
                         const Variables& known);
// The same drawing the inserted known values from `budget` (bytes); a value larger than what is
// left is inserted as the placeholder.
std::string replaceSubst(std::string_view line, std::vector<std::string>& found,
                         const Variables& known, std::size_t& budget);
// A known value as it is inserted into a line, inside or outside double quotes.
std::string envValue(std::string_view value, bool insideDoubleQuotes);
// The text quoted for a POSIX shell (as Python's shlex.quote).
std::string quote(std::string_view text);
// The line without file-descriptor duplications and numbers, so only plain redirections remain.
std::string dropFdRedirects(std::string_view line);

// Removes function definitions, inlines calls of defined functions and appends the bodies of
// functions never called.
std::vector<std::string> expandFunctions(const std::vector<std::string>& lines);
// A body line with the given positional and local variables substituted.
std::string substVars(std::string_view line, const Variables& vars);
// The same drawing every byte it writes from `budget`; a value larger than what is left stays a
// reference, which reads as the placeholder.
std::string substVars(std::string_view line, const Variables& vars, std::size_t& budget);

// The command as one line for messages, each argument cut to `maxShownArgument` characters.
std::string shown(const Words& argv);

// aws's global options by name, each with whether it takes a value. The CLI reads them wherever
// they stand on the line, before the service as well as after the operation.
using AwsGlobalOptions = std::map<std::string, bool, std::less<>>;
// The global options of AWS CLI v1 and v2 (v2's own among them), for when the installed CLI's own
// list cannot be read.
const AwsGlobalOptions& awsFallbackGlobals();
// The options listed under "GLOBAL OPTIONS" in the text of `aws help` (overstrikes removed), a
// "(boolean)" one as a flag; empty when the text has no such section. Reads at most
// `maxAwsHelpBytes` of the text.
inline constexpr std::size_t maxAwsHelpBytes = 64 * 1024;
AwsGlobalOptions awsGlobalsFromHelp(std::string_view helpText);

// The parts of one "aws" command line, as the CLI reads it: its global options wherever they
// stand, the service, then the operation.
//   aws --profile dev sso login  → service "sso", op "login", globals {"--profile", "dev"}
struct AwsCommand {
    std::string service;  // the first word that is no global option or its value, or empty
    std::string op;       // the next such word unless it is an option, or empty
    Words argv;
    // Each global option with the value it takes: its words are argv[begin, end).
    struct Global {
        std::size_t begin = 0, end = 0;
        bool operator==(const Global&) const = default;
    };
    std::vector<Global> globals;

    explicit AwsCommand(Words words, const AwsGlobalOptions& known = awsFallbackGlobals());
    bool operator==(const AwsCommand&) const = default;
    // The line without its global options ("aws sso login"): what the command itself is.
    Words withoutGlobals() const;
    // The global option, with its value, that argv[index] begins; none for any other word.
    const Global* globalAt(std::size_t index) const;
    // Whether an option that is not among the known global options stands before the operation
    // (or the service): only the installed CLI's own list can tell whether it takes a value, and
    // so which words are the service and operation.
    bool unknownOptionBeforeOperation() const;
};

// Whether an AWS CLI error concerns a value the reader put in as the placeholder.
bool aboutPlaceholder(std::string_view err, const Words& argv);

}  // namespace kovari::Shell

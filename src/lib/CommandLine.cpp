// kovari-desktop's command line and the report of a start that stopped.
#include "lib/CommandLine.hpp"

#include "System/Version.hpp"

namespace kovari::shell {

namespace {

// Answers or refuses the command line through streams the caller passes in, and turns each outcome
// into an exit status without exiting itself. The two checks return no value when the start may go
// on, so the caller runs answer_on_terminal first, then refuse_arguments on what GTK left over.
constexpr const char* kUsage =
    "Usage: kovari-desktop [--help | --version]\n"
    "Opens the KOVARI window: an offline assistant that answers infrastructure and\n"
    "code questions in Korean on this computer. GTK's own options (such as --display)\n"
    "are accepted too; any other option or argument is refused.\n"
    "\n"
    "  --help, -h   print this text and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Environment: KOVARI_DATA_DIR (settings, models and knowledge base), LLAMA_SERVER\n"
    "(the llama-server to run), KOVARI_PC (the Core to run instead of the kovari-pc\n"
    "beside this program).\n";

constexpr const char* kHelpHint = " (kovari-desktop --help로 쓰는 법을 볼 수 있어요.)";

}  // namespace

std::optional<int> answer_on_terminal(const std::vector<std::string>& arguments,
                                      std::ostream& out) {
    // The first match wins: "--version --help" prints only the version. Other arguments are passed
    // over here, since GTK may own them.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            out << kUsage << std::flush;
            return 0;
        }
        if (argument == "--version") {
            out << "kovari-desktop " << sys::kVersion << std::endl;
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuse_arguments(const std::vector<std::string>& left,
                                    const std::optional<std::string>& unreadable,
                                    std::ostream& err) {
    // Tested before the leftovers, so GTK's message is reported even when `left` is empty.
    if (unreadable) {
        err << "kovari-desktop: 옵션을 읽지 못했어요(" << *unreadable << ")" << kHelpHint
            << std::endl;
        return kRefusedArguments;
    }
    if (left.empty()) return std::nullopt;
    // Only the first leftover is named. An empty argument has no first character to look at and
    // counts as a plain argument; "-" alone counts as an option.
    const bool option = !left.front().empty() && left.front()[0] == '-';
    err << "kovari-desktop: " << (option ? "알 수 없는 옵션이에요: " : "받지 않는 인자예요: ")
        << left.front() << kHelpHint << std::endl;
    return kRefusedArguments;
}

int report_start_stop(const std::string& cause, std::ostream& err) {
    err << "kovari-desktop: " << kStartStopHeading << ". " << cause << std::endl;
    return kStartStopped;
}

}  // namespace kovari::shell

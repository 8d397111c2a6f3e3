// kovari-desktop's command line and the stop of a start that cannot go on, without the window:
// the window program hands over the arguments GTK left and shows the dialog itself.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kovari::shell {

// The exit status for an option or argument the program does not take (kovari-pc's for an unknown
// command).
inline constexpr int kRefusedArguments = 2;
// The exit status of a start that stopped.
inline constexpr int kStartStopped = 1;
// The heading of a start that stopped, on standard error and in the dialog.
inline constexpr const char* kStartStopHeading = "KOVARI를 시작하지 못했어요";

// --help (-h) and --version are answered on `out`, before anything else starts: the exit status
// (0); none when the arguments (argv without the program's name) ask for neither.
std::optional<int> answer_on_terminal(const std::vector<std::string>& arguments, std::ostream& out);

// What is left once GTK has read its own options (argv without the program's name), or GTK's
// message when it could not read them: anything is refused on `err` with kRefusedArguments; none
// when nothing is left.
std::optional<int> refuse_arguments(const std::vector<std::string>& left,
                                    const std::optional<std::string>& unreadable,
                                    std::ostream& err);

// Says on `err` why the start stopped; the exit status.
int report_start_stop(const std::string& cause, std::ostream& err);

}  // namespace kovari::shell

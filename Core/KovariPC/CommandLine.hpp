// The kovari-pc entry: usage text, command dispatch, `ask` printing and exit codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovari::CommandLine {

// The usage text (no final line feed).
const std::string& usage();

// Runs kovari-pc with the arguments after the program path and returns the exit code:
// 0 success (or no command word, `help`, --help, --version), 1 any error (an unknown option too),
// 2 a command line it cannot do: an unknown command word, a word where the command takes none, a
// missing or blank question, more than one question (each named on standard error); 3/4 from eval.
int main(const std::vector<std::string>& arguments);

}  // namespace kovari::CommandLine

// Entry of kovari-pc, the Core: runs the command and leaves without waiting for threads that may
// still run.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "KovariPC/CommandLine.hpp"
#include "KovariVerify/TempRoot.hpp"

int main(int argc, char** argv) {
    // A reader that went away must not kill the Core mid-line; writes then just fail.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = kovari::CommandLine::main(arguments);
    // A temporary root of this process's own goes with it (static destructors do not run).
    kovari::TempRoot::removeOwnRoot();
    // Answer tasks and the input reader may still run after "stop": flush and leave without running
    // static destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

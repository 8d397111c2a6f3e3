/*
 * Runs one child process by handing each step to a launcher object that lives as long as its
 * owner. Construction turns the program and arguments into a launch spec; destruction goes through
 * the same stop path as an explicit terminate.
 */
#include "KovariEngine/ChildProcess.hpp"

namespace kovari {

namespace {

sys::launcher::Spec specOf(const std::string& program, const std::vector<std::string>& arguments,
                           int outputFd) {
    sys::launcher::Spec spec;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.output = outputFd;
    spec.error = outputFd;
    return spec;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int outputFd)
    : process_(std::make_unique<sys::launcher::Process>(specOf(program, arguments, outputFd))) {}

ChildProcess::~ChildProcess() {
    // Destruction can therefore block for the five-second grace period.
    terminate(std::chrono::milliseconds(5000));
}

bool ChildProcess::isRunning() {
    return !process_->hasExited();
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    process_->stop(grace);
}

}  // namespace kovari

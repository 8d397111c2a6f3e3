#include "System/MappedRead.hpp"

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace kovari::sys {

namespace {

// One guarded read under way on this thread.
struct MappedReadGuard {
    sigjmp_buf jump;
    const std::byte* begin;
    const std::byte* end;
};

// Process-wide by nature: a signal's action and the thread's read under way are all the handler
// has to go on. `busErrorBefore` is written once, before the handler can run.
thread_local MappedReadGuard* activeMappedRead = nullptr;
struct sigaction busErrorBefore {};
std::once_flag busErrorHandlerInstalled;

void onBusError(int signal, siginfo_t* info, void* context) {
    MappedReadGuard* guard = activeMappedRead;
    const auto* at = static_cast<const std::byte*>(info->si_addr);
    if (guard != nullptr && at >= guard->begin && at < guard->end) {
        activeMappedRead = nullptr;
        siglongjmp(guard->jump, 1);  // SA_NODEFER: no signal mask to restore
    }
    if ((busErrorBefore.sa_flags & SA_SIGINFO) != 0 && busErrorBefore.sa_sigaction != nullptr) {
        busErrorBefore.sa_sigaction(signal, info, context);
    } else if (busErrorBefore.sa_handler != SIG_DFL && busErrorBefore.sa_handler != SIG_IGN) {
        busErrorBefore.sa_handler(signal);
    } else {
        // The faulting instruction runs again on return, now under the action found before.
        ::sigaction(SIGBUS, &busErrorBefore, nullptr);
    }
}

void installBusErrorHandler() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &busErrorBefore);
}

}  // namespace

bool readMapped(std::span<const std::byte> mapping, void (*read)(void* context), void* context) {
    std::call_once(busErrorHandlerInstalled, installBusErrorHandler);
    MappedReadGuard guard;
    guard.begin = mapping.data();
    guard.end = mapping.data() + mapping.size();
    if (sigsetjmp(guard.jump, 0) != 0) return false;  // the handler let go of the guard
    activeMappedRead = &guard;
    read(context);
    activeMappedRead = nullptr;
    return true;
}

}  // namespace kovari::sys

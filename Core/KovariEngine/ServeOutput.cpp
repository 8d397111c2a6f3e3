/*
 * Writes JSON events to a file descriptor as one line each, holding a lock for the whole line so
 * that events from different threads never mix.
 */
#include "KovariEngine/ServeOutput.hpp"

#include <unistd.h>
#include <cerrno>

namespace kovari {

bool ServeOutput::write(const nlohmann::json& event) {
    std::string text;
    try {
        // dump() throws type_error for a string that is not valid UTF-8; nothing has been written
        // by then.
        text = event.dump();
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
    writeLine(text);
    return true;
}

void ServeOutput::writeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::lock_guard guard(lock_);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the reader is gone: no line can report it
        }
        // A call may take only part of the line, so the next one continues from there.
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace kovari

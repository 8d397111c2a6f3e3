#include "KovariPC/ServeOutput.hpp"

#include "System/WriteAll.hpp"

namespace kovari {

bool ServeOutput::write(const nlohmann::json& event) {
    std::string text;
    try {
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
    // A failed write means the reader is gone: no line can report it.
    (void)sys::writeAll(fd_, line);
}

}  // namespace kovari

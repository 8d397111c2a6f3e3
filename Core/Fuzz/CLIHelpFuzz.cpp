// Fuzz target: the reading of a tool's help output and of gh's --json field list.
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CLIHelp.hpp"
#include "System/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = kovari::sys::lossyUtf8(kovari::fuzz::text(data, size));
    (void)kovari::CLIHelp::parse(text);
    (void)kovari::CLIHelp::parseJsonFields(text);
    return 0;
}

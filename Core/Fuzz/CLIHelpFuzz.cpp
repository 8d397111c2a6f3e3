// Fuzz target: the reading of a tool's help output.
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CLIHelp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kovari::CLIHelp::parse(kovari::sanitizeUtf8(kovari::fuzz::text(data, size)));
    return 0;
}

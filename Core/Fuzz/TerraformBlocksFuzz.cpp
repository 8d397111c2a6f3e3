// Fuzz target: the Terraform block reader (top-level definitions, and blocks joined without
// repeats). A NUL byte cuts the input into two blocks.
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/TerraformCode.hpp"
#include "System/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [first, second] = kovari::fuzz::split(kovari::fuzz::text(data, size));
    const std::string code = kovari::sys::lossyUtf8(first);
    for (const auto& definition : kovari::TerraformCode::definitions(code)) {
        if (definition.begin > definition.end || definition.end > code.size()) __builtin_trap();
    }
    (void)kovari::TerraformCode::withoutRepeats({code, kovari::sys::lossyUtf8(second)});
    return 0;
}

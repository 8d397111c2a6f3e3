// Fuzz target: the reader of the shell's settings.json, and writing back what it read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/Settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reading = kovari::shell::read_settings_text({reinterpret_cast<const char*>(data), size});
    if (auto* settings = std::get_if<kovari::shell::Settings>(&reading)) {
        kovari::shell::fill_startup_defaults(*settings);
        (void)kovari::shell::settings_file_text(*settings);
    }
    return 0;
}

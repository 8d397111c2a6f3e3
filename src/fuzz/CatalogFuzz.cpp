// Fuzz target: the model catalog's JSON reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/Catalog.hpp"

// Parses the raw bytes as a catalog and, when that succeeds, runs the component check, size sums
// and address building over the result; a std::exception ends the input quietly, while a crash
// still surfaces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto catalog =
            kovari::shell::parse_catalog({reinterpret_cast<const char*>(data), size});
        kovari::shell::check_catalog_components(catalog);
        (void)kovari::shell::download_base(catalog);
        for (const auto& item : catalog.items) {
            (void)item.total_bytes();
            for (const auto& file : item.files)
                (void)kovari::shell::download_address(catalog.base, item, file);
        }
    } catch (const std::exception&) {
    }
    return 0;
}

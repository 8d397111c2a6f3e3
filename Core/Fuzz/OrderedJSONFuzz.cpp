// Fuzz target: the order-keeping JSON reader (model tool calls, stored records).
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/OrderedJSON.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = kovari::OrderedJSON::parse(kovari::fuzz::text(data, size));
    if (value) {
        (void)value->pythonString();
        (void)value->pythonRepr();
        (void)(*value == *value);
    }
    return 0;
}

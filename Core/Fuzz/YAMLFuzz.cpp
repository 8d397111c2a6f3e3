// Fuzz target: the YAML reader (workflows, Compose files, manifests of an answer).
#include "Fuzz/FuzzInput.hpp"
#include "KovariVerify/MiniYAML.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = kovari::MiniYAML::load(kovari::fuzz::text(data, size));
    if (value) {
        (void)value->mentions("workflow_call");
        (void)(*value == *value);
        (void)(*value)["jobs"];
    }
    return 0;
}

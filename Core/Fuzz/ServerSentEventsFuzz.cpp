// Fuzz target: the event-stream reader of the model server's replies, fed in uneven pieces.
#include "Fuzz/FuzzInput.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/ServerSentEvents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kovari::fuzz::text(data, size);
    kovari::ServerSentEvents events;
    std::size_t piece = 1;
    try {
        while (!input.empty()) {
            const std::size_t take = std::min(piece, input.size());
            (void)events.feed(input.substr(0, take));
            input.remove_prefix(take);
            piece = piece * 3 % 97 + 1;
        }
    } catch (const kovari::LlamaError&) {
        // a line past the bound
    }
    return 0;
}

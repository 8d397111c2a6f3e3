// Fuzz target: the event-stream reader of the model server's replies, fed in uneven pieces.
#include "Fuzz/FuzzInput.hpp"
#include "KovariEngine/ServerSentEvents.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kovari::fuzz::text(data, size);
    kovari::ServerSentEvents events;
    std::size_t piece = 1;
    while (!input.empty()) {
        const std::size_t take = std::min(piece, input.size());
        (void)events.feed(input.substr(0, take));
        input.remove_prefix(take);
        piece = piece * 3 % 97 + 1;
    }
    return 0;
}

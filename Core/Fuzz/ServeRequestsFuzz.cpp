// Fuzz target: the JSON-lines requests of the service, from the bytes of standard input to the
// replies (no engine: every "start" fails, so no model is needed).
#include <fcntl.h>
#include <unistd.h>

#include "Fuzz/FuzzInput.hpp"
#include "KovariEngine/ServerList.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/ServeOutput.hpp"
#include "KovariPC/StdinLines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kovari;
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string_view input = fuzz::text(data, size);
    auto channel = std::make_shared<Channel<std::string>>();
    StdinLines::LineCutter cutter;
    // Pieces of uneven size, as reads of a pipe return them.
    for (std::size_t piece = 1; !input.empty(); piece = piece * 5 % 61 + 1) {
        const std::size_t take = std::min(piece, input.size());
        for (auto& line : cutter.feed(input.substr(0, take))) channel->send(std::move(line));
        input.remove_prefix(take);
    }
    for (auto& line : cutter.finish()) channel->send(std::move(line));
    channel->finish();
    Serve::Environment environment{
        Stream<std::string>(channel), std::make_shared<ServeOutput>(devNull),
        std::make_shared<ServerList>(),
        [](const CommandOptions&, ServerList&, std::stop_token) -> EngineStart {
            throw std::runtime_error("no engine while fuzzing");
        },
        [](const std::string& name) {
            return nlohmann::json{{"name", name}};
        }};
    Serve::run(std::move(environment));
    return 0;
}

// ServerList: every llama-server started for one command or for the service, so all can be stopped.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "KovariEngine/LlamaServer.hpp"

namespace kovari {

// Shared by the command (or service loop) and startEngine; `lock_` guards the list only and is
// never held while a server starts or stops.
class ServerList {
public:
    void add(std::shared_ptr<LlamaServer> server);
    // Forgets the servers without stopping them.
    void removeAll();
    // Stops every registered server in order of registration; the list is kept.
    void stopAll();
    std::vector<std::shared_ptr<LlamaServer>> servers() const;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<LlamaServer>> servers_;
};

}  // namespace kovari

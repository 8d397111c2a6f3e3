/*
 * Keeps a locked list of shared server handles.
 */
#include "KovariEngine/ServerList.hpp"

namespace kovari {

void ServerList::add(std::shared_ptr<LlamaServer> server) {
    std::lock_guard guard(lock_);
    servers_.push_back(std::move(server));
}

void ServerList::removeAll() {
    std::lock_guard guard(lock_);
    servers_.clear();
}

void ServerList::stopAll() {
    // servers() returns a copy whose shared pointers keep each server alive through its stop(),
    // even if removeAll runs meanwhile.
    for (const auto& server : servers()) {
        server->stop();
    }
}

std::vector<std::shared_ptr<LlamaServer>> ServerList::servers() const {
    std::lock_guard guard(lock_);
    return servers_;
}

}  // namespace kovari

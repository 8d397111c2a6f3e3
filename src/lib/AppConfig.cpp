// The compiled-in application configuration.
#include "lib/AppConfig.hpp"

#ifndef KOVARI_UPDATE_ENDPOINT
#define KOVARI_UPDATE_ENDPOINT ""
#endif
#ifndef KOVARI_UPDATE_PUBKEY
#define KOVARI_UPDATE_PUBKEY ""
#endif

namespace kovari::shell {

AppContext build_app_context() {
    AppContext context;
    // An empty endpoint text adds no entry, so the list stays empty instead of holding a blank
    // address; the key below is copied even when empty.
    if (const std::string endpoint = KOVARI_UPDATE_ENDPOINT; !endpoint.empty()) {
        context.updater.endpoints.push_back(endpoint);
    }
    context.updater.pubkey = KOVARI_UPDATE_PUBKEY;
    return context;
}

}  // namespace kovari::shell

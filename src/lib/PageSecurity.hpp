// The page's security: content security policy, the window's allowed framework commands, the
// link opener's address check, and the bridge script with its per-run invocation key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovari::shell {

// The app's own scheme and origin: every page file is served from here, nothing else is loaded.
inline constexpr std::string_view kAppScheme = "kovari";
inline constexpr std::string_view kAppOrigin = "kovari://localhost";

// The policy sent with the page document. The bridge is a user script plus a message handler, not
// a network request, so connect-src admits nothing; no script hashes are needed.
std::string content_security_policy(const std::vector<std::string>& scriptHashes = {});

// Whether the window `label`, showing a page of `origin`, may call the framework command `name`
// (the shell's twelve commands never come here). Allowed for "main" on the app origin only:
// event_listen, event_unlisten, dialog_open, open_url.
bool framework_command_allowed(std::string_view label, std::string_view origin,
                               std::string_view name);

// The link opener's scope: absolute http and https addresses with a host, nothing else.
bool opener_url_allowed(std::string_view url);

// A fresh random invocation key for this run (hex).
std::string new_invocation_key();

// The bridge injected into the top frame before any page script: window.__KOVARI_BRIDGE__ with
// invoke and listen; the key stays in its closure. Native replies and events come back through
// the returned names, which also check the key.
std::string bridge_script(std::string_view key, std::string_view handlerName);

// The script that delivers a batch of events (name, payload) to the page in order.
std::string event_delivery_script(std::string_view key,
                                  const std::vector<std::pair<std::string, std::string>>& events);

}  // namespace kovari::shell

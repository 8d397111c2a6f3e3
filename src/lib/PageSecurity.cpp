// Content security policy, framework permissions, opener scope and the bridge script.
#include "lib/PageSecurity.hpp"

#include <sodium.h>

#include <array>

namespace kovari::shell {

// Each hash is appended verbatim after a space, so the caller passes complete source expressions,
// with their own single quotes. With an empty list the script rule stays at 'self' alone.
std::string content_security_policy(const std::vector<std::string>& scriptHashes) {
    std::string scriptSrc = "script-src 'self'";
    for (const std::string& hash : scriptHashes) scriptSrc += " " + hash;
    return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src "
           "'self'; "
           "connect-src 'none'; " +
           scriptSrc +
           "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

bool framework_command_allowed(std::string_view label, std::string_view origin,
                               std::string_view name) {
    // The length is part of the type. A new command needs the count raised with it, and a count
    // above the number of names would leave empty entries that match an empty `name`.
    static constexpr std::array<std::string_view, 4> kAllowed = {"event_listen", "event_unlisten",
                                                                 "dialog_open", "open_url"};
    if (label != "main" || origin != kAppOrigin) return false;
    for (std::string_view allowed : kAllowed) {
        if (allowed == name) return true;
    }
    return false;
}

bool opener_url_allowed(std::string_view url) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) {
            const std::string_view rest = url.substr(scheme.size());
            const char first = rest.front();
            // A host must follow; no control characters or blanks anywhere.
            if (first == '/' || first == '?' || first == '#' || first == '@') return false;
            for (const char c : url) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative
                // there and would fail the blank test, refusing addresses with UTF-8 in them.
                if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
            }
            return true;
        }
    }
    return false;
}

std::string new_invocation_key() {
    // A function-local static is initialised once, even with several threads, so libsodium is set
    // up before the first random bytes are drawn and later calls skip it.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // sodium_bin2hex also writes a terminating NUL, so 16 bytes need 33 characters; the pop below
    // leaves the 32 hex digits.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string bridge_script(std::string_view key, std::string_view handlerName) {
    // JSON dumping yields a quoted, escaped literal, so both values can be spliced into the script
    // as they are.
    const std::string k = nlohmann::json(std::string(key)).dump();
    const std::string h = nlohmann::json(std::string(handlerName)).dump();
    // Without the native handler the script returns before defining either global. A listener
    // enters the map only after the native side accepts event_listen, and a second call of its
    // returned function sends nothing because the delete then fails.
    return R"JS((() => {
  const key = )JS" +
           k + R"JS(;
  const handler = window.webkit && window.webkit.messageHandlers[)JS" +
           h + R"JS(];
  if (!handler) return;
  const listeners = new Map();
  let next = 1;
  const call = (command, args) =>
    handler.postMessage(JSON.stringify({ key, command, args: args === undefined ? {} : args })).then((reply) => {
      const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
      if (answer && answer.ok) return answer.value;
      throw answer ? answer.error : 'no reply';
    });
  const deliver = (givenKey, events) => {
    if (givenKey !== key) return;
    for (const [name, payload] of events) {
      for (const [, entry] of listeners) {
        if (entry.name === name) {
          try { entry.handler(payload); } catch (error) { console.error(error); }
        }
      }
    }
  };
  const listen = (name, handler) =>
    call('event_listen', { event: name }).then(() => {
      const id = next++;
      listeners.set(id, { name, handler });
      return () => {
        if (listeners.delete(id)) call('event_unlisten', { event: name, id }).catch(() => {});
      };
    });
  Object.defineProperty(window, '__kovariDeliver', { value: deliver });
  Object.defineProperty(window, '__KOVARI_BRIDGE__', {
    value: Object.freeze({ invoke: (command, args) => call(command, args), listen }),
  });
})();
)JS";
}

// Names are escaped here, but payloads are inserted as they stand and must already be JSON text.
// The events ("a", "1") and ("b", "{}") become [["a",1],["b",{}]].
std::string event_delivery_script(std::string_view key,
                                  const std::vector<std::pair<std::string, std::string>>& events) {
    std::string list = "[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) list += ",";
        list += '[';
        list += nlohmann::json(events[i].first).dump();
        list += ',';
        list += events[i].second;
        list += ']';
    }
    list += ']';
    // The guard makes the script do nothing on a page where the bridge did not install itself.
    std::string script = "window.__kovariDeliver && window.__kovariDeliver(";
    script += nlohmann::json(std::string(key)).dump();
    script += ',';
    script += list;
    script += ");";
    return script;
}

}  // namespace kovari::shell

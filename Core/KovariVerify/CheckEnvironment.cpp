// Environments of the tool checks.
#include "KovariVerify/CheckEnvironment.hpp"

#include "KovariKit/Platform.hpp"

namespace kovari::CheckEnvironment {

// Builds an editable copy of the process's variables and, separately, overwrites the proxy and git
// entries of a map it is given.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (auto& [name, value] : Platform::processEnvironment()) env[name] = value;
    return env;
}

// Assignment replaces a proxy inherited from the user; variables copied in afterwards could bring
// it back.
void closeNetwork(std::map<std::string, std::string>& env) {
    for (const char* name :
         {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        env[name] = deadProxy;
    env["NO_PROXY"] = "127.0.0.1,localhost";
    env["no_proxy"] = "127.0.0.1,localhost";
    env["GIT_TERMINAL_PROMPT"] = "0";
    env["GIT_ALLOW_PROTOCOL"] = "file";
}

}  // namespace kovari::CheckEnvironment

// Environments of the tool checks: the Core's own environment for terraform and kubeconform, with
// every route to the network closed.
#pragma once

#include <map>
#include <string>

namespace kovari::CheckEnvironment {

// A loopback address where nothing listens: requests through it fail at once.
inline constexpr const char* deadProxy = "http://127.0.0.1:9";

// The process environment as a map (later duplicates win).
std::map<std::string, std::string> processEnvironment();
// Proxy variables (both spellings) pointing at the dead proxy, loopback exempt, and git kept from
// prompting or fetching anything but local files.
void closeNetwork(std::map<std::string, std::string>& env);

}  // namespace kovari::CheckEnvironment

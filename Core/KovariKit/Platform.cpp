#include "KovariKit/Platform.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
const PlatformRules& PlatformRules::windows() {
    static const PlatformRules r;
    return r;
}
const PlatformRules& PlatformRules::posix() {
    static const PlatformRules r;
    return r;
}
const PlatformRules& PlatformRules::current() {
    return posix();
}
std::string_view Platform::pathSeparator() {
    return ":";
}
std::string_view Platform::nullDevice() {
    return "/dev/null";
}
const std::vector<std::string>& Platform::executableSuffixes() {
    static const std::vector<std::string> s{""};
    return s;
}
const std::vector<std::string>& Platform::extraToolDirectories() {
    static const std::vector<std::string> s;
    return s;
}
std::optional<std::string> Platform::environment(std::string_view) {
    return std::nullopt;
}
std::optional<std::string> Platform::searchPath() {
    return std::nullopt;
}
std::string Platform::defaultToolPath() {
    return {};
}
std::optional<std::string> Platform::appToolsDirectory() {
    return std::nullopt;
}
std::optional<std::string> Platform::find(std::string_view, const std::optional<std::string>&) {
    return std::nullopt;
}
bool Platform::isRunnable(const std::string&) {
    return false;
}
std::map<std::string, std::string> Platform::baseEnvironment() {
    return {};
}
void Platform::forceKill(std::int32_t) {}
EnvironmentSnapshot Platform::processEnvironment() {
    return {};
}
std::optional<std::string> Platform::environment(const EnvironmentSnapshot&, std::string_view) {
    return std::nullopt;
}
std::optional<std::string> Platform::appToolsDirectory(const EnvironmentSnapshot&) {
    return std::nullopt;
}
std::optional<std::string> Platform::find(std::string_view, const std::optional<std::string>&,
                                          const PlatformRules&, const RunnableProbe&) {
    return std::nullopt;
}
std::map<std::string, std::string> Platform::baseEnvironment(const EnvironmentSnapshot&,
                                                             const PlatformRules&) {
    return {};
}

}  // namespace kovari

// Fuzz target: minisign public keys and signature files. The input is a key text, a signature
// text and a message, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/Minisign.hpp"

namespace {

std::string_view next(std::string_view& input) {
    const std::size_t cut = input.find('\0');
    const std::string_view part = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view keyText = next(input);
    const std::string_view signature = next(input);
    auto key = kovari::shell::parse_minisign_key(keyText);
    if (!key) key = kovari::shell::parse_minisign_key_base64(keyText);
    if (!key) key = kovari::shell::MinisignKey{};
    const auto verdict = kovari::shell::verify_minisign(*key, signature, input);
    (void)kovari::shell::trusted_comment_names_version(verdict.trusted_comment, "1.2.3");
    (void)kovari::shell::trusted_comment_names_version(signature, "1.2.3");
    return 0;
}

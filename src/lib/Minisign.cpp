// minisign signature checks on libsodium's Ed25519 and BLAKE2b.
#include "lib/Minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace kovari::shell {

namespace {

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.empty()) {
        return std::vector<unsigned char>{};  // an empty view may have no data pointer to offset
    }
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        lines.push_back(trim_line(text.substr(0, newline)));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    std::string_view keyLine;
    for (std::string_view line : lines) {
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) {
            keyLine = line;
            break;
        }
    }
    const auto bytes = base64_decode(keyLine);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
    return key;
}

std::optional<MinisignKey> parse_minisign_key_base64(std::string_view base64) {
    const auto text = base64_decode(base64);
    if (!text) return std::nullopt;
    return parse_minisign_key(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

MinisignVerdict verify_minisign(const MinisignKey& key, std::string_view signatureFile,
                                std::string_view message) {
    MinisignVerdict verdict;
    if (!sodium_ready()) {
        verdict.error = "the signature library did not start";
        return verdict;
    }
    const std::vector<std::string_view> lines = lines_of(signatureFile);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind(kTrusted, 0) != 0) {
        verdict.error = "the signature is not in minisign form";
        return verdict;
    }
    const auto signature = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    if (!signature || signature->size() != 74 || !global || global->size() != 64) {
        verdict.error = "the signature is not in minisign form";
        return verdict;
    }
    const unsigned char* algorithm = signature->data();
    const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) {
        verdict.error = "unknown signature algorithm";
        return verdict;
    }
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0) {
        verdict.error = "the signature was made with another key";
        return verdict;
    }
    const unsigned char* fileSignature = signature->data() + 10;
    int checked = -1;
    if (prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           nullptr, 0);
        checked = crypto_sign_verify_detached(fileSignature, digest, sizeof digest,
                                              key.public_key.data());
    } else {
        checked = crypto_sign_verify_detached(
            fileSignature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
            key.public_key.data());
    }
    if (checked != 0) {
        verdict.error = "the signature does not match the file";
        return verdict;
    }
    const std::string_view comment = lines[2].substr(kTrusted.size());
    std::vector<unsigned char> signedComment(fileSignature, fileSignature + 64);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(),
                                    key.public_key.data()) != 0) {
        verdict.error = "the trusted comment's signature does not match";
        return verdict;
    }
    verdict.ok = true;
    verdict.trusted_comment = std::string(comment);
    return verdict;
}

bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    std::size_t start = 0;
    while (start <= comment.size()) {
        std::size_t end = comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = comment.size();
        if (comment.substr(start, end - start) == wanted) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace kovari::shell

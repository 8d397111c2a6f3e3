// Verification of minisign signatures (Ed25519, legacy and BLAKE2b-prehashed) with libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kovari::shell {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

// Reads the key line of a minisign public key file, or the whole two-line file. Nothing when it
// is not a valid Ed25519 key.
std::optional<MinisignKey> parse_minisign_key(std::string_view text);

// The configuration's form: standard base64 of the two-line public key file.
std::optional<MinisignKey> parse_minisign_key_base64(std::string_view base64);

struct MinisignVerdict {
    bool ok = false;
    std::string trusted_comment;  // when ok
    std::string error;            // when not ok
};

// Checks, in order: the signature file's form, the key id against `key`, the file signature over
// `message` (prehashed with BLAKE2b-512 for "ED", raw for "Ed"), and the global signature over the
// signature and the trusted comment.
MinisignVerdict verify_minisign(const MinisignKey& key, std::string_view signatureFile,
                                std::string_view message);

// The same checks over a message fed piece by piece, so a large file never has to be whole in
// memory. Only the prehashed form ("ED", minisign's default) can be checked this way; a legacy
// signature is refused. The form and the key id are checked at construction.
class MinisignStream {
public:
    MinisignStream(const MinisignKey& key, std::string_view signatureFile);
    ~MinisignStream();
    MinisignStream(const MinisignStream&) = delete;
    MinisignStream& operator=(const MinisignStream&) = delete;

    // Why the signature cannot match whatever follows; empty while it still can.
    const std::string& error() const { return error_; }
    void update(const void* data, std::size_t size);
    // The verdict over everything fed; the stream is used up.
    MinisignVerdict finish();

private:
    struct State;
    MinisignKey key_;
    std::unique_ptr<State> state_;
    std::string error_;
};

// True when a tab- or space-separated field of the trusted comment is "version:<version>".
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

}  // namespace kovari::shell

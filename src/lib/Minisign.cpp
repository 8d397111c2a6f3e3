// minisign signature checks on libsodium's Ed25519 and BLAKE2b.
#include "lib/Minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <variant>
#include <vector>

namespace kovari::shell {

// The parts of a signature file, checked for form and key before any message byte is looked at.
// Outside the file-local namespace because MinisignStream::State, declared in the header, holds
// one.
struct ParsedSignature {
    // True for "ED", where file_signature covers the BLAKE2b digest of the message; false for
    // "Ed", where it covers the message itself.
    bool prehashed = false;
    std::array<unsigned char, 64> file_signature{};
    // Covers the 64 bytes of file_signature followed by trusted_comment, which ties the comment to
    // this one signature.
    std::array<unsigned char, 64> global_signature{};
    // The text after the "trusted comment: " prefix, already without trailing blanks. It is
    // unproven until check_global has passed.
    std::string trusted_comment;
};

namespace {

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // Empty text (an unset key, a blank line) decodes to nothing; the decoder must not be handed
    // the null pointers of an empty view.
    if (text.empty()) return std::vector<unsigned char>();
    // Four characters decode to at most three bytes, so the text's own length is always enough
    // room.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored. Given an end pointer, libsodium reports where it stopped and does
    // not fail on leftover characters, so the comparison with the end of the text is what rejects
    // them.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Strips trailing blanks only, so files with CRLF line ends parse like those with LF; leading
// blanks stay.
std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// The views point into `text`, which must outlive them. "a\nb\n" gives two lines, since a final
// newline adds no empty one, but blank lines in the middle are kept.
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
    // The static runs sodium_init once, even with several threads arriving together. It returns 1
    // when the library was already started, hence the test for >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::variant<ParsedSignature, std::string> parse_signature(const MinisignKey& key,
                                                           std::string_view signatureFile) {
    if (!sodium_ready()) return std::string("서명 확인 라이브러리를 시작하지 못했어요");
    const std::vector<std::string_view> lines = lines_of(signatureFile);
    constexpr std::string_view kTrusted = "trusted comment: ";
    const std::string notMinisign = "서명이 minisign 형식이 아니에요";
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind(kTrusted, 0) != 0) {
        return notMinisign;
    }
    const auto signature = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the offsets 2
    // and 10 below rest on this check.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return notMinisign;
    const unsigned char* algorithm = signature->data();
    ParsedSignature parsed;
    parsed.prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!parsed.prehashed && !legacy) return std::string("알 수 없는 방식의 서명이에요");
    // Comparing the id only tells a wrong key apart from a changed file; the proof is in the
    // signature checks that follow.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return std::string("이 프로그램의 키가 아닌 다른 키로 만든 서명이에요");
    std::memcpy(parsed.file_signature.data(), signature->data() + 10, 64);
    std::memcpy(parsed.global_signature.data(), global->data(), 64);
    parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    return parsed;
}

// The last step: the global signature over the file signature and the trusted comment.
MinisignVerdict check_global(const MinisignKey& key, const ParsedSignature& parsed) {
    MinisignVerdict verdict;
    // Rebuilds the exact bytes that were signed: a 20-byte comment gives a buffer of 64 + 20 = 84
    // bytes.
    std::vector<unsigned char> signedComment(parsed.file_signature.begin(),
                                             parsed.file_signature.end());
    signedComment.insert(signedComment.end(), parsed.trusted_comment.begin(),
                         parsed.trusted_comment.end());
    if (crypto_sign_verify_detached(parsed.global_signature.data(), signedComment.data(),
                                    signedComment.size(), key.public_key.data()) != 0) {
        verdict.error = "서명의 신뢰 설명(trusted comment)이 서명과 맞지 않아요";
        return verdict;
    }
    verdict.ok = true;
    // The comment leaves this file only here, after both signatures have been verified; a refusal
    // leaves it empty.
    verdict.trusted_comment = parsed.trusted_comment;
    return verdict;
}

MinisignVerdict refused(std::string error) {
    MinisignVerdict verdict;
    verdict.error = std::move(error);
    return verdict;
}

const std::string kMismatch = "서명이 받은 파일과 맞지 않아요";

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view text) {
    std::vector<std::string_view> lines = lines_of(text);
    // Stays empty when there are only comments and blank lines; it then decodes to zero bytes and
    // fails the size check.
    std::string_view keyLine;
    for (std::string_view line : lines) {
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) {
            keyLine = line;
            break;
        }
    }
    const auto bytes = base64_decode(keyLine);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the public key. The key is
    // marked "Ed" whichever of the two forms its signatures take.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
    return key;
}

std::optional<MinisignKey> parse_minisign_key_base64(std::string_view base64) {
    // This removes the outer base64 layer only; parse_minisign_key decodes the key line inside it.
    // The key holds copies, so the decoded text may go away on return.
    const auto text = base64_decode(base64);
    if (!text) return std::nullopt;
    return parse_minisign_key(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

MinisignVerdict verify_minisign(const MinisignKey& key, std::string_view signatureFile,
                                std::string_view message) {
    auto parsed = parse_signature(key, signatureFile);
    if (auto* error = std::get_if<std::string>(&parsed)) return refused(*error);
    const ParsedSignature& signature = std::get<ParsedSignature>(parsed);
    if (signature.prehashed) {
        // Whole messages and streamed ones share the same hashing path. The stream parses the
        // signature again for itself.
        MinisignStream stream(key, signatureFile);
        stream.update(message.data(), message.size());
        return stream.finish();
    }
    if (crypto_sign_verify_detached(signature.file_signature.data(),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.public_key.data()) != 0) {
        return refused(kMismatch);
    }
    return check_global(key, signature);
}

// Exists only while the stream can still give a verdict: null after a refusal at construction and
// after finish().
struct MinisignStream::State {
    ParsedSignature signature;
    crypto_generichash_state hash;
};

MinisignStream::MinisignStream(const MinisignKey& key, std::string_view signatureFile) : key_(key) {
    auto parsed = parse_signature(key, signatureFile);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        error_ = *error;
        return;
    }
    // A legacy signature covers the raw message, which would have to be whole in memory for the
    // check.
    if (!std::get<ParsedSignature>(parsed).prehashed) {
        error_ = "예전 방식(legacy)의 서명이라 받으면서 확인할 수 없어요";
        return;
    }
    state_ = std::make_unique<State>();
    state_->signature = std::move(std::get<ParsedSignature>(parsed));
    // Unkeyed, with the full 64-byte output. The length is part of the BLAKE2b parameters, so it
    // must equal the one given to the final call in finish().
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because deleting the unique_ptr needs the complete State, which the header only
// declares.
MinisignStream::~MinisignStream() = default;

void MinisignStream::update(const void* data, std::size_t size) {
    // After a refusal the data is dropped, so a caller may keep feeding and learn the reason from
    // finish().
    if (state_)
        crypto_generichash_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

MinisignVerdict MinisignStream::finish() {
    if (!state_) return refused(error_);
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    // Taking the state out makes this a one-time call: a second finish() is refused with the
    // message set below, and a late update() does nothing.
    const std::unique_ptr<State> state = std::move(state_);
    error_ = "서명 확인이 이미 끝났어요";
    if (crypto_sign_verify_detached(state->signature.file_signature.data(), digest, sizeof digest,
                                    key_.public_key.data()) != 0) {
        return refused(kMismatch);
    }
    return check_global(key_, state->signature);
}

// Compares whole fields, so "version:1.2.3" does not count for version "1.2". In "a\tversion:1.2"
// the first field ends at 1, and the next runs from 2 to 13 and matches.
bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    std::size_t start = 0;
    // `start` may equal the size after a trailing separator; substr then gives an empty field,
    // which never matches.
    while (start <= comment.size()) {
        std::size_t end = comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = comment.size();
        if (comment.substr(start, end - start) == wanted) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace kovari::shell

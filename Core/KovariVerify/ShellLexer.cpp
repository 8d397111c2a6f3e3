// The word splitter of the shell reader: a POSIX-mode splitter with operator words and comments.
#include <utility>

#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"
#include "KovariVerify/ShellScan.hpp"

namespace kovari::Shell {
namespace {

// Cuts a command text into words, one per call to next, with a state machine whose state outlives
// the call. A space stands for the gap between words, `a` for a word, `c` for a run of operator
// characters, and a quote or backslash for being inside that construct; no state at all means the
// input is used up. Text that ends inside a quote or right after a backslash throws LexError.
// tokens runs the lexer to its end, with or without operator characters, and split is tokens
// without them. openQuote leaves the lexer alone and asks a QuoteScanner, so an unclosed quote is
// an answer there, not an exception.
constexpr std::u32string_view operatorPunctuation = U"();<>|&";

bool isLexSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n';
}
bool isQuote(char32_t c) {
    return c == U'\'' || c == U'"';
}

}  // namespace

Lexer::Lexer(std::u32string text, std::u32string punctuationChars, bool withComments)
    : input(std::move(text)), punctuation(std::move(punctuationChars)), comments(withComments) {}

std::optional<std::u32string> Lexer::next() {
    // Tells an empty quoted word from no word at all: `''` adds nothing to the token but must
    // still come out as a word.
    bool quoted = false;
    char32_t escapedState = U'a';
    auto isPunctuation = [&](char32_t c) { return punctuation.find(c) != std::u32string::npos; };
    auto skipComment = [&] {
        while (pos < static_cast<std::int64_t>(input.size()) && input[pos] != U'\n') ++pos;
        if (pos < static_cast<std::int64_t>(input.size())) ++pos;
    };
    auto emit = [&]() -> std::optional<std::u32string> {
        std::u32string result = std::move(token);
        // A moved-from string has no promised content, so it is cleared before the next word
        // builds on it.
        token.clear();
        if (result.empty() && !quoted) return std::nullopt;
        return result;
    };
    while (true) {
        std::optional<char32_t> ch;
        // A character put back is read before fresh input. Only an operator boundary puts one
        // back, so without punctuation there is none to look for.
        if (!punctuation.empty() && !pushback.empty()) {
            ch = pushback.back();
            pushback.pop_back();
        } else if (pos < static_cast<std::int64_t>(input.size())) {
            ch = input[pos++];
        }
        if (!state) {
            token.clear();
            return std::nullopt;
        }
        char32_t current = *state;
        if (current == U' ') {
            if (!ch) {
                state.reset();
                return emit();
            }
            char32_t c = *ch;
            if (isLexSpace(c)) {
                if (!token.empty() || quoted) return emit();
            } else if (comments && c == U'#') {
                skipComment();
            } else if (c == U'\\') {
                escapedState = U'a';
                state = U'\\';
            } else if (isPunctuation(c)) {
                token = c;
                state = U'c';
            } else if (isQuote(c)) {
                state = c;
            } else {
                token = c;
                state = U'a';
            }
        } else if (isQuote(current)) {
            quoted = true;
            if (!ch) throw LexError{};
            char32_t c = *ch;
            if (c == current) {
                state = U'a';
            } else if (current == U'"' && c == U'\\') {
                escapedState = current;
                state = U'\\';
            } else {
                token += c;
            }
        } else if (current == U'\\') {
            if (!ch) throw LexError{};
            char32_t c = *ch;
            // Inside double quotes a backslash vanishes only before another backslash or the
            // closing quote: `"a\"b"` gives `a"b`, while `"a\nb"` keeps its backslash. Outside
            // quotes escapedState is `a`, so the backslash is always dropped.
            if (isQuote(escapedState) && c != U'\\' && c != escapedState) token += U'\\';
            token += c;
            state = escapedState;
        } else {  // "a" or "c"
            if (!ch) {
                state.reset();
                return emit();
            }
            char32_t c = *ch;
            if (isLexSpace(c)) {
                state = U' ';
                if (!token.empty() || quoted) return emit();
            } else if (comments && c == U'#') {
                skipComment();
                state = U' ';
                if (!token.empty() || quoted) return emit();
            } else if (current == U'c') {
                if (isPunctuation(c)) {
                    token += c;
                } else {
                    // The character that ends an operator run belongs to the next word. With
                    // operators on, `a>&2` gives `a`, then `>&`, then `2`: the `>` is put back
                    // once, and so is the `2`.
                    pushback.push_back(c);
                    state = U' ';
                    return emit();
                }
            } else if (isQuote(c)) {
                state = c;
            } else if (c == U'\\') {
                escapedState = U'a';
                state = U'\\';
            } else if (isPunctuation(c)) {
                pushback.push_back(c);
                state = U' ';
                if (!token.empty() || quoted) return emit();
            } else {
                token += c;
            }
        }
    }
}

// A LexError from next passes through, so the caller gets every word or none.
Words tokens(std::string_view text, bool punctuation, bool comments) {
    Lexer lexer(toScalars(text), punctuation ? std::u32string(operatorPunctuation) : U"", comments);
    Words words;
    while (auto word = lexer.next()) words.push_back(fromScalars(*word));
    return words;
}

Words split(std::string_view text, bool comments) {
    return tokens(text, false, comments);
}

bool openQuote(std::string_view line) {
    detail::QuoteScanner scanner;
    scanner.feed(toScalars(line));
    return scanner.open();
}

}  // namespace kovari::Shell

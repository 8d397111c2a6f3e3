#include "System/KoreanParticles.hpp"

#include <array>
#include <cctype>
#include <cstdint>

namespace kovari::sys {

namespace {

constexpr char32_t hangulFirst = 0xAC00;
constexpr char32_t hangulLast = 0xD7A3;
constexpr int rieulIndex = 8;  // ㄹ among the 28 final positions (0 = none)

// The code point that ends at `end` (exclusive) and where it starts; U+FFFD for a broken sequence.
char32_t lastCodePoint(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    int continuation = 0;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           continuation < 3) {
        --start;
        ++continuation;
    }
    const auto lead = static_cast<unsigned char>(text[start]);
    char32_t value = 0;
    int length = 1;
    if (lead < 0x80) {
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        value = lead & 0x1F;
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        value = lead & 0x0F;
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        value = lead & 0x07;
        length = 4;
    } else {
        end -= 1;
        return 0xFFFD;
    }
    if (static_cast<std::size_t>(length) != end - start) {
        end -= 1;
        return 0xFFFD;
    }
    for (std::size_t i = start + 1; i < end; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    end = start;
    return value;
}

bool isLatin(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool isVowelLetter(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// 영 일 이 삼 사 오 육 칠 팔 구
Final digitFinal(char digit) {
    static constexpr std::array<Final, 10> finals{
        Final::consonant, Final::rieul,     Final::none,  Final::consonant, Final::none,
        Final::none,      Final::consonant, Final::rieul, Final::rieul,     Final::none};
    return finals[static_cast<std::size_t>(digit - '0')];
}

// A number's last sound: its last digit, or 영/십/백/천/만 (all with a final consonant) when it
// ends in a zero.
Final numberFinal(std::string_view digits) {
    return digits.back() == '0' ? Final::consonant : digitFinal(digits.back());
}

// 제로 원 투 쓰리 포 파이브 식스 세븐 에잇 나인: one digit after a spelled-out name (S3 에스쓰리,
// EC2 이씨투, v1 브이원) is read in English.
Final englishDigitFinal(char digit) {
    static constexpr std::array<Final, 10> finals{
        Final::none, Final::consonant, Final::none,      Final::none,      Final::none,
        Final::none, Final::none,      Final::consonant, Final::consonant, Final::consonant};
    return finals[static_cast<std::size_t>(digit - '0')];
}

// The name of an upper-case letter read alone: 엘, 엠, 엔, 알 end in a consonant.
Final letterFinal(char upper) {
    switch (upper) {
        case 'L':
        case 'R':
            return Final::rieul;
        case 'M':
        case 'N':
            return Final::consonant;
        default:
            return Final::none;
    }
}

std::string lower(std::string_view word) {
    std::string out(word);
    for (auto& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Words read whole although written in capitals or without vowels, and units read by their names.
bool knownFinal(const std::string& lowered, Final& final) {
    struct Known {
        std::string_view word;
        Final final;
    };
    static constexpr std::array<Known, 12> known{{
        {"ram", Final::consonant},  // 램
        {"rom", Final::consonant},  // 롬
        {"kb", Final::none},        // 킬로바이트
        {"mb", Final::none},
        {"gb", Final::none},
        {"tb", Final::none},
        {"pb", Final::none},
        {"gib", Final::none},
        {"mib", Final::none},
        {"yaml", Final::rieul},      // 야믈
        {"json", Final::consonant},  // 제이슨
        {"gguf", Final::none},       // 지지유에프
    }};
    for (const auto& entry : known) {
        if (entry.word == lowered) {
            final = entry.final;
            return true;
        }
    }
    return false;
}

// Endings read otherwise than the rule below says: check 체크 (shellcheck 셸체크), hub 허브
// (github 깃허브) with a vowel; type 타입, -out 아웃, -ook 북, -oup 그룹, -eep 딥, -eap 힙 with a
// final consonant although their vowel is long.
bool exceptionalFinal(const std::string& w, Final& final) {
    struct Ending {
        std::string_view ending;
        Final final;
    };
    static constexpr std::array<Ending, 8> endings{{
        {"check", Final::none},
        {"hub", Final::none},
        {"type", Final::consonant},
        {"out", Final::consonant},
        {"ook", Final::consonant},
        {"oup", Final::consonant},
        {"eep", Final::consonant},
        {"eap", Final::consonant},
    }};
    for (const auto& entry : endings) {
        if (w.ends_with(entry.ending)) {
            final = entry.final;
            return true;
        }
    }
    return false;
}

// A word ending in a stop (-b, -c, -ck, -k, -p, -t, doubled or not) keeps it as a final consonant
// after one short vowel letter (app 앱, chat 챗, stack 스택, magic 매직, web 웹); after a consonant
// or a long vowel it is read with 으 (sync 싱크, lint 린트, task 태스크, loop 루프, root 루트).
Final stopFinal(const std::string& w) {
    std::size_t stem = w.size() - 1;
    if (w.ends_with("ck") || (w.size() >= 2 && w[w.size() - 2] == w.back())) {
        stem -= 1;
    }
    const bool shortVowel = stem >= 1 && isVowelLetter(w[stem - 1]) && w[stem - 1] != 'y' &&
                            (stem < 2 || !isVowelLetter(w[stem - 2]));
    return shortVowel ? Final::consonant : Final::none;
}

// An English word by how it is said in Korean: -m/-n/-ng (and a silent -b or -e after them) end in
// a consonant, -l and -le in ㄹ, a stop as stopFinal says; other endings (-r, -s, -x, -d, -g, -e,
// vowels …) are read with a vowel (도커, 컴포즈, 로그).
Final englishFinal(const std::string& w) {
    Final final = Final::none;
    if (exceptionalFinal(w, final)) {
        return final;
    }
    const std::size_t n = w.size();
    const char last = w[n - 1];
    const char before = n >= 2 ? w[n - 2] : '\0';
    switch (last) {
        case 'm':
        case 'n':
            return Final::consonant;
        case 'l':
            return Final::rieul;
        case 'g':
            return before == 'n' ? Final::consonant : Final::none;
        case 'b':
            return before == 'm' ? Final::consonant : stopFinal(w);  // thumb 섬
        case 'c':
        case 'k':
        case 'p':
        case 't':
            return stopFinal(w);
        case 'e':
            // A silent e: file 파일, line 라인, name 네임; other endings read as a vowel.
            if (before == 'l') return Final::rieul;
            if (before == 'm' || before == 'n') return Final::consonant;
            return Final::none;
        default:
            return Final::none;
    }
}

// Whether a run of Latin letters is read letter by letter: capitals (HTML), no vowel letter
// (gh), one letter (v), or lower case ending in a consonant and r, which no English word does
// (ecr 이씨알, emr 이엠알, as ECR and EMR are read). Words read whole (RAM, json) are not.
bool spelledOut(std::string_view run) {
    const std::string lowered = lower(run);
    Final final = Final::none;
    if (knownFinal(lowered, final)) {
        return false;
    }
    bool allUpper = run.size() >= 2;
    bool anyVowel = false;
    for (const char c : run) {
        allUpper = allUpper && std::isupper(static_cast<unsigned char>(c));
        anyVowel = anyVowel || isVowelLetter(static_cast<char>(std::tolower(c)));
    }
    const std::size_t n = lowered.size();
    const bool consonantR = n >= 2 && lowered[n - 1] == 'r' && !isVowelLetter(lowered[n - 2]) &&
                            lowered[n - 2] != 'r' && lowered[n - 2] != 'w';
    return allUpper || !anyVowel || run.size() == 1 || consonantR;
}

// The last run of Latin letters: an acronym is read letter by letter, a word as English.
Final latinFinal(std::string_view run) {
    const std::string lowered = lower(run);
    Final final = Final::none;
    if (knownFinal(lowered, final)) {
        return final;
    }
    if (spelledOut(run)) {
        return letterFinal(static_cast<char>(std::toupper(static_cast<unsigned char>(run.back()))));
    }
    return englishFinal(lowered);
}

}  // namespace

Final finalSound(std::string_view word) {
    std::size_t end = word.size();
    while (end > 0) {
        const std::size_t after = end;
        const char32_t c = lastCodePoint(word, end);
        if (c >= hangulFirst && c <= hangulLast) {
            const int index = static_cast<int>((c - hangulFirst) % 28);
            return index == 0 ? Final::none : index == rieulIndex ? Final::rieul : Final::consonant;
        }
        if (isDigit(c) || isLatin(c)) {
            std::size_t start = end;
            while (start > 0 &&
                   (isDigit(c) ? isDigit(static_cast<unsigned char>(word[start - 1]))
                               : isLatin(static_cast<unsigned char>(word[start - 1])))) {
                --start;
            }
            const auto run = word.substr(start, after - start);
            if (!isDigit(c)) return latinFinal(run);
            // One digit right after a spelled-out name is part of it (S3, EC2).
            std::size_t letters = start;
            while (letters > 0 && isLatin(static_cast<unsigned char>(word[letters - 1]))) {
                --letters;
            }
            if (run.size() == 1 && letters < start &&
                spelledOut(word.substr(letters, start - letters))) {
                return englishDigitFinal(run.front());
            }
            return numberFinal(run);
        }
        // Closing quotes, brackets, dots and spaces are not read.
    }
    return Final::none;
}

std::string_view particle(std::string_view word, Particle which) {
    const Final final = finalSound(word);
    const bool consonant = final != Final::none;
    switch (which) {
        case Particle::subject:
            return consonant ? "이" : "가";
        case Particle::object:
            return consonant ? "을" : "를";
        case Particle::topic:
            return consonant ? "은" : "는";
        case Particle::reason:
            return consonant ? "이라서" : "라서";
        case Particle::direction:
            return final == Final::consonant ? "으로" : "로";
        case Particle::with:
            return consonant ? "과" : "와";
    }
    return {};
}

std::string withParticle(std::string_view word, Particle which) {
    std::string out(word);
    out += particle(word, which);
    return out;
}

}  // namespace kovari::sys

// Korean particles after a name: 이/가, 을/를, 은/는, 이라서/라서, 으로/로, 과/와, chosen by how
// the name is read.
#pragma once

#include <string>
#include <string_view>

namespace kovari::sys {

enum class Particle {
    subject,    // 이 / 가
    object,     // 을 / 를
    topic,      // 은 / 는
    reason,     // 이라서 / 라서
    direction,  // 으로 / 로 (로 also after ㄹ)
    with,       // 과 / 와
};

// How the last sound of a word is read: no final consonant, a final consonant, or a final ㄹ.
enum class Final { none, consonant, rieul };

// The last sound of `word` as a Korean reader says it: a Hangul syllable by its final consonant;
// digits by their Korean reading (1 일, 3 삼, 10 십 …), but one digit after an acronym in English
// (S3 쓰리, EC2 투); acronyms letter by letter (HTML 엘, GPU 유, ecr 알) and units by their names
// (GB 기가바이트); other Latin words by how their English ending is said in Korean (helm 헬름,
// app 앱, sync 싱크, shellcheck 셸체크, docker 도커, kubectl 컨트롤).
// Closing quotes, brackets and punctuation are skipped. Anything else reads as ending without a
// final consonant.
Final finalSound(std::string_view word);

// The particle's form that fits the word (without the word).
std::string_view particle(std::string_view word, Particle which);

// The word with the particle joined to it: withParticle("helm", Particle::subject) is "helm이".
std::string withParticle(std::string_view word, Particle which);

}  // namespace kovari::sys

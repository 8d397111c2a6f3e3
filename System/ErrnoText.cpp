// The Korean sentence of a system error number.
#include "System/ErrnoText.hpp"

#include <cerrno>

namespace kovari::sys {

std::string errnoSentence(int err) {
    // Stays in place for every number that the switch does not list.
    const char* sentence = "시스템 오류가 났어요";
    switch (err) {
        case ENOSPC:
            sentence = "디스크에 남은 공간이 없어요";
            break;
        case EDQUOT:
            sentence = "디스크 사용 한도를 넘었어요";
            break;
        case EFBIG:
            sentence = "파일이 허용된 크기보다 커요";
            break;
        case EISDIR:
            sentence = "그 자리에 폴더가 있어요";
            break;
        case ENOTDIR:
            sentence = "경로 중간에 폴더가 아닌 것이 있어요";
            break;
        case ENOENT:
            sentence = "파일이나 폴더가 없어요";
            break;
        case EEXIST:
            sentence = "같은 이름이 이미 있어요";
            break;
        case ENOTEMPTY:
            sentence = "폴더가 비어 있지 않아요";
            break;
        case EACCES:
        // Both refusals read the same to the user; only the number that errnoText adds tells them
        // apart.
        case EPERM:
            sentence = "권한이 없어요";
            break;
        case EROFS:
            sentence = "읽기 전용 디스크예요";
            break;
        case EIO:
            sentence = "디스크를 읽거나 쓰다가 오류가 났어요";
            break;
        case ENAMETOOLONG:
            sentence = "이름이 너무 길어요";
            break;
        case ELOOP:
            sentence = "링크가 너무 많이 이어져요";
            break;
        case EMFILE:
        case ENFILE:
            sentence = "열린 파일이 너무 많아요";
            break;
        case ENOMEM:
            sentence = "메모리가 모자라요";
            break;
        case EBUSY:
        // ETXTBSY concerns a program file that is being run or written, so it shares the sentence
        // of a busy resource.
        case ETXTBSY:
            sentence = "다른 프로그램이 쓰고 있어요";
            break;
        case EXDEV:
            sentence = "다른 디스크로는 옮길 수 없어요";
            break;
        case ENOEXEC:
            sentence = "실행 형식이 맞지 않아요";
            break;
        default:
            break;
    }
    return sentence;
}

std::string errnoText(int err) {
    // The number keeps apart errors whose sentence is shared: on Linux EPERM ends in 1 and EACCES
    // in 13, after the same words. An unlisted error gets the general sentence, and there the
    // number is all that identifies it.
    return errnoSentence(err) + ", 오류 번호 " + std::to_string(err);
}

}  // namespace kovari::sys

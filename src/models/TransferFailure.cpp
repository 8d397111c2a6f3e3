// The Korean reasons of failed transfers.
#include "models/TransferFailure.hpp"

#include "base/Platform.hpp"

namespace kovari::shell {

std::string transfer_failure_text(sys::HttpFault fault, const std::string& summary) {
    using F = sys::HttpFault;
    // There is no `default` label, so a compiler that checks enum switches can point out a new
    // fault that has no sentence yet.
    switch (fault) {
        case F::nameNotFound:
            return "서버 주소를 찾지 못했어요. 인터넷 연결을 확인해 주세요.";
        case F::refused:
            return "서버가 연결을 받지 않았어요.";
        case F::unreachable:
            return "서버에 닿지 못했어요. 인터넷 연결을 확인해 주세요.";
        case F::timedOut:
            return "서버가 제때 답하지 않았어요.";
        case F::tls:
            return "서버와 보안 연결(TLS)을 맺지 못했어요.";
        case F::certificate:
            return "서버 인증서를 믿을 수 없어서 연결을 끊었어요.";
        case F::cut:
            return "받는 도중에 연결이 끊겼어요.";
        case F::tooLarge:
            return "서버가 보낸 내용이 허용된 크기보다 커요.";
        case F::redirects:
            return "서버가 다른 주소로 너무 여러 번 넘겼어요.";
        case F::badAddress:
            return "받을 주소가 올바르지 않거나 허용되지 않은 방식이에요.";
        // Both leave the switch for the general sentence below, so a call with `none` still
        // returns a text.
        case F::none:
        case F::other:
            break;
    }
    // Without this check an empty summary would end the sentence in a bare "()".
    if (summary.empty()) return "서버와 주고받다가 오류가 났어요.";
    return "서버와 주고받다가 오류가 났어요 (" + summary + ").";
}

std::string transfer_failure_text(const sys::HttpResult& result) {
    return transfer_failure_text(result.fault, result.summary);
}

// The error number comes in as an argument instead of being read from `errno` here, where calls
// made in between could have changed it.
std::string received_write_failure_text(int err) {
    return "받은 내용을 파일에 쓰지 못했어요: " + platform::os_error_sentence(err);
}

}  // namespace kovari::shell

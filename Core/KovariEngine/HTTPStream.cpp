#include "KovariEngine/HTTPStream.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State of one transfer, touched only by the thread that runs it (libcurl calls back on that
// thread).
struct Transfer {
    CURL* easy = nullptr;
    const HTTPStream::ChunkHandler* onChunk = nullptr;
    long status = -1;
    std::string errorBody;
    std::exception_ptr handlerError;
    bool stoppedByHandler = false;
};

size_t receive(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    if (transfer.status < 0) {
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.status);
    }
    if (transfer.status != 200) {
        transfer.errorBody.append(data, length);
        return length;
    }
    try {
        if (!(*transfer.onChunk)(std::string_view(data, length))) {
            transfer.stoppedByHandler = true;
            return 0;
        }
    } catch (...) {
        transfer.handlerError = std::current_exception();
        return 0;
    }
    return length;
}

HTTPFailure::Reason reasonOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return HTTPFailure::Reason::refused;
        case CURLE_OPERATION_TIMEDOUT:
            return HTTPFailure::Reason::silent;
        default:
            return HTTPFailure::Reason::broken;
    }
}

long seconds(double value) {
    return std::max(1L, static_cast<long>(value + 0.999));
}

}  // namespace

void HTTPStream::perform(const HTTPRequest& request, std::stop_token stop,
                         const ChunkHandler& onChunk) {
    initialiseCurl();
    throwIfCancelled(stop);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        throw HTTPFailure("libcurl could not be initialised");
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& header : request.headers) {
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.onChunk = &onChunk;
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Only loopback servers are ever asked; a proxy from the environment must not see the traffic.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, seconds(request.timeoutSeconds));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     seconds(std::min(request.timeoutSeconds, idleTimeoutSeconds)));
    curl_easy_setopt(e, CURLOPT_TIMEOUT, seconds(totalTimeoutSeconds));
    if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_multi_add_handle(multi.get(), e);
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            break;
        }
        if (stop.stop_requested()) {
            curl_multi_remove_handle(multi.get(), e);
            throw Cancelled();
        }
        if (running > 0) {
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
            result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), e);

    if (transfer.handlerError) {
        std::rethrow_exception(transfer.handlerError);
    }
    if (transfer.stoppedByHandler) {
        return;
    }
    if (result != CURLE_OK) {
        throw HTTPFailure(errorText[0] != '\0' ? errorText : curl_easy_strerror(result),
                          reasonOf(result));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        throw LlamaError::http(static_cast<int>(status), sys::lossyUtf8(transfer.errorBody));
    }
}

Stream<std::string> HTTPStream::send(HTTPRequest request) {
    return Stream<std::string>::spawn(
        [request = std::move(request)](Channel<std::string>& out, std::stop_token stop) {
            perform(request, stop,
                    [&](std::string_view chunk) { return out.send(std::string(chunk)); });
        });
}

std::string HTTPStream::data(const HTTPRequest& request, std::stop_token stop) {
    std::string body;
    perform(request, std::move(stop), [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    return body;
}

}  // namespace kovari

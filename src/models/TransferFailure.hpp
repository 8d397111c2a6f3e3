// Why a download did not arrive, in Korean: the one wording of transfer failures for the model
// downloads and the updater.
#pragma once

#include <string>

#include "System/HttpClient.hpp"

namespace kovari::shell {

// The reason a transfer failed below HTTP, one sentence per cause (connection refused, name not
// found, no route, timed out, TLS, certificate, cut mid-transfer, ...). A cause without a sentence
// of its own says so in Korean with the client's summary in brackets, once.
std::string transfer_failure_text(sys::HttpFault fault, const std::string& summary = {});
std::string transfer_failure_text(const sys::HttpResult& result);

// Received bytes that could not be written (a full disk, a read-only folder): a Korean sentence
// with the system's own text in brackets.
std::string received_write_failure_text(int err);

}  // namespace kovari::shell

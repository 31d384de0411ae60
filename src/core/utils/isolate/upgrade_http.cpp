/*
 * Sends a firmware file to a machine as one multipart POST that can be aborted from the same
 * context, and prepares the reply's text for the outcome check. While a transfer runs, the cancel
 * handle holds a function that aborts it. The reason recorded in the handle, not the error the
 * transfer ends with, decides whether the ending counts as a cancellation.
 */
#include "core/utils/isolate/upgrade_http.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/utils/http/http_client.h"

namespace quelt {

// The first reason wins and is recorded before the abort runs, so whatever the abort wakes already
// sees isCancelled(). The function is moved to a local first: a setAbort() made while it runs then
// cannot destroy it.
void UploadCancelHandle::cancel(std::string reason) {
  if (_reason) return;
  _reason = std::move(reason);
  if (auto abort = std::move(_abort)) abort();
  _abort = nullptr;
}

const std::string& UploadCancelHandle::reason() const {
  static const std::string none;
  return _reason ? *_reason : none;
}

void UploadCancelHandle::setAbort(std::function<void()> abort) { _abort = std::move(abort); }

UpgradeHttpClient createUpgradeHttpClient() { return UpgradeHttpClient{}; }

std::string uploadContentType(const std::string& fileName) {
  static const std::map<std::string, std::string> byExtension = {
      {"bin", "application/octet-stream"}, {"bz2", "application/x-bzip2"}, {"gz", "application/gzip"},
      {"json", "application/json"},        {"tar", "application/x-tar"},   {"tgz", "application/gzip"},
      {"txt", "text/plain"},               {"xz", "application/x-xz"},     {"zip", "application/zip"},
  };
  // Only the last extension counts: "fw.tar.gz" is looked up as "gz". A name without a dot, or
  // ending in one, gets the default.
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || dot + 1 == fileName.size()) return "application/octet-stream";
  std::string ext = fileName.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = byExtension.find(ext);
  return it == byExtension.end() ? "application/octet-stream" : it->second;
}

std::string antminerResponseText(const UpgradeHttpResponse& response) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  const bool json = response.contentType && response.contentType->find("json") != std::string::npos;
  if (json) {
    // With exceptions off, malformed JSON comes back as a discarded value and falls through to the
    // plain string form below.
    auto parsed = nlohmann::ordered_json::parse(response.body, nullptr, false);
    if (!parsed.is_discarded()) return parsed.dump(-1, ' ', false, replace);
  }
  return nlohmann::ordered_json(response.body).dump(-1, ' ', false, replace);
}

asio::awaitable<UpgradeHttpResponse> UpgradeHttpClient::upload(UpgradeUploadRequest request,
                                                               std::shared_ptr<UploadCancelHandle> cancel) const {
  if (cancel && cancel->isCancelled()) throw UploadCancelledError(cancel->reason());
  HttpRequest http;
  http.method = "POST";
  http.url = request.url;
  const std::string fileName = request.file.filename().string();
  http.filePart = HttpRequest::FilePart{"file", request.file, fileName, uploadContentType(fileName)};
  http.connectTimeout = connectTimeout;
  http.sendTimeout = sendTimeout;
  http.receiveTimeout = receiveTimeout;
  // The three phases bound the whole exchange.
  http.timeout = connectTimeout + sendTimeout + receiveTimeout;
  http.onUploadProgress = std::move(request.onProgress);

  auto executor = co_await asio::this_coro::executor;
  auto& io = http_detail::ioContextOf(executor);
  asio::cancellation_signal abort;
  // The function refers to the local signal, so it must be cleared before this coroutine's frame
  // goes. That is why a failure is stored first and rethrown only after the clearing.
  if (cancel) cancel->setAbort([&abort] { abort.emit(asio::cancellation_type::terminal); });
  std::exception_ptr failure;
  HttpResponse response;
  try {
    auto op = HttpClient::asyncSend(io, std::move(http), asio::bind_cancellation_slot(abort.slot(), asio::use_awaitable));
    response = co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
  if (cancel) cancel->setAbort(nullptr);
  // Checked before the stored failure and the status, so a cancelled upload reports the
  // cancellation even when the transfer failed or had just succeeded.
  if (cancel && cancel->isCancelled()) throw UploadCancelledError(cancel->reason());
  if (failure) std::rethrow_exception(failure);
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error(fmt::format("HTTP POST {} failed: status {}", request.url, response.status));
  co_return UpgradeHttpResponse{response.status, std::move(response.body), response.header("Content-Type")};
}

}  // namespace quelt

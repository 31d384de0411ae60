#pragma once
// The HTTP client of the firmware uploads: one multipart POST per machine,
// the file streamed from disk as the part "file", no authentication; connect
// within 60 s, the request body sent within 480 s, the response received
// within 60 s of the body's end. Statuses outside 200 to 299 are errors.
//
// Runs on the calling coroutine's io_context (a background worker). An
// upload ends at once when its cancel handle is cancelled, with
// UploadCancelledError.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quelt {

class UploadCancelledError : public std::runtime_error {
 public:
  explicit UploadCancelledError(const std::string& reason) : std::runtime_error(reason) {}
};

// Cancels one upload in flight. Used on the worker's own context only.
class UploadCancelHandle {
 public:
  void cancel(std::string reason);
  bool isCancelled() const { return _reason.has_value(); }
  const std::string& reason() const;
  // The upload in flight sets what aborts it (cleared when it ends).
  void setAbort(std::function<void()> abort);

 private:
  std::optional<std::string> _reason;
  std::function<void()> _abort;
};

struct UpgradeUploadRequest {
  std::string url;
  std::filesystem::path file;
  // (bytes sent, total bytes) of the request body, as the transfer reports it.
  std::function<void(std::int64_t, std::int64_t)> onProgress;
};

struct UpgradeHttpResponse {
  long status = 0;
  std::string body;
  std::optional<std::string> contentType;
};

class UpgradeHttpClient {
 public:
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds receiveTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds sendTimeout{std::chrono::seconds(480)};

  // Throws UploadCancelledError when cancelled, std::runtime_error (with the
  // reason in words) for every other failure, an error status included.
  asio::awaitable<UpgradeHttpResponse> upload(UpgradeUploadRequest request,
                                              std::shared_ptr<UploadCancelHandle> cancel) const;
};

UpgradeHttpClient createUpgradeHttpClient();

// The content type of a file part, from its name's extension;
// "application/octet-stream" for an extension without a known type.
std::string uploadContentType(const std::string& fileName);

// An Antminer's response as its outcome reads it: a JSON body encoded again,
// any other body as a JSON string (which still holds the text).
std::string antminerResponseText(const UpgradeHttpResponse& response);

}  // namespace quelt

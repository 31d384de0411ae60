#include "core/utils/isolate/upgrade_http.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace quelt {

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
    auto parsed = nlohmann::ordered_json::parse(response.body, nullptr, false);
    if (!parsed.is_discarded()) return parsed.dump(-1, ' ', false, replace);
  }
  return nlohmann::ordered_json(response.body).dump(-1, ' ', false, replace);
}

asio::awaitable<UpgradeHttpResponse> UpgradeHttpClient::upload(UpgradeUploadRequest,
                                                               std::shared_ptr<UploadCancelHandle>) const {
  // Built on the shared HTTP client of the machines' web interfaces.
  throw std::runtime_error("HTTP uploads are not available in this build");
  co_return UpgradeHttpResponse{};
}

}  // namespace quelt

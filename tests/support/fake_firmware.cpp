#include "support/fake_firmware.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstring>
#include <ctime>

namespace quelt::test {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

namespace {

constexpr std::string_view kPrefix = "ascset|0,upgrade,";
constexpr std::size_t kHeaderHex = 64;
constexpr std::size_t kChunk = 1300;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not what the machines are sent
}

bool decodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.resize(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::uint64_t le(const std::string& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

std::string status(const char* msg) {
  return fmt::format("STATUS=I,When={},Code=118,Msg=ASC 0 set info: {},Description=cgminer 4.11.1|",
                     static_cast<long long>(std::time(nullptr)), msg);
}

}  // namespace

bool FakeZ81Receiver::isChunkCommand(std::string_view command) { return command.substr(0, kPrefix.size()) == kPrefix; }

std::optional<std::size_t> FakeZ81Receiver::chunkCommandLength(std::string_view head) {
  if (!isChunkCommand(head) || head.size() < kPrefix.size() + kHeaderHex) return std::nullopt;
  std::string header;
  if (!decodeHex(head.substr(kPrefix.size(), kHeaderHex), header)) return std::nullopt;
  return kPrefix.size() + kHeaderHex + 2 * le(header, 28, 2);
}

void FakeZ81Receiver::error(std::string what) { _image.errors.push_back(std::move(what)); }

std::optional<std::string> FakeZ81Receiver::accept(const std::string& command, const FakeUpgradeOptions& options) {
  std::string bytes;
  if (command.size() < kPrefix.size() + kHeaderHex || !decodeHex(std::string_view(command).substr(kPrefix.size()), bytes)) {
    error("chunk command is not header plus lower-case hex: " + command.substr(0, 120));
    return status("upgrade failed: bad chunk");
  }
  const std::string header = bytes.substr(0, 32);
  const std::string payload = bytes.substr(32);
  const auto cmdId = le(header, 2, 2);
  // A retry of the chunk just taken (its answer was lost) is answered again.
  if (command == _lastChunk) return status("chunk OK");

  // A chunk numbered 2 starts a new image, as a new session does.
  if (cmdId == 2) _image = FakeUpgradeImage{};
  const std::size_t number = _image.chunks + 1;
  if (options.silentFromChunk > 0 && number >= options.silentFromChunk) return std::nullopt;

  auto expect = [&](const char* field, std::uint64_t got, std::uint64_t want) {
    if (got != want) error(fmt::format("chunk {}: {} is {}, not {}", number, field, got, want));
  };
  expect("apiVersion", le(header, 0, 1), 2);
  expect("headerLen", le(header, 1, 1), 30);
  expect("cmdId", cmdId, _image.chunks + 2);
  expect("cmd", le(header, 4, 1), 0);
  expect("reserved1", le(header, 5, 3), 0);
  expect("reserved2", le(header, 30, 2), 0);
  if (header.compare(12, 8, "YYMMDDnn") != 0) error(fmt::format("chunk {}: mmVersion is {}", number, header.substr(12, 8)));
  const auto uid = static_cast<std::uint32_t>(le(header, 8, 4));
  const auto fileSize = static_cast<std::uint32_t>(le(header, 20, 4));
  if (_image.chunks == 0) {
    _image.uid = uid;
    _image.fileSize = fileSize;
  }
  expect("uid", uid, _image.uid);
  expect("fileSize", fileSize, _image.fileSize);
  expect("offset", le(header, 24, 4), (cmdId - 2) * kChunk);
  expect("payloadLen", le(header, 28, 2), payload.size());
  const bool last = _image.bytes.size() + payload.size() >= _image.fileSize;
  if (payload.size() > kChunk || (!last && payload.size() != kChunk))
    error(fmt::format("chunk {}: {} payload bytes", number, payload.size()));

  _image.bytes += payload;
  ++_image.chunks;
  _lastChunk = command;
  if (!last) return status("chunk OK");
  _image.complete = _image.bytes.size() == _image.fileSize;
  if (!_image.complete) error(fmt::format("image of {} bytes for a file of {}", _image.bytes.size(), _image.fileSize));
  _image.sha256 = sha256Hex(_image.bytes);
  return status(options.failFinalChunk ? "upgrade failed: image check failed" : "upgrade done, reboot to apply");
}

}  // namespace quelt::test

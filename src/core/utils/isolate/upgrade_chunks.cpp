/*
 * Turns a firmware image into the text commands of a TCP upgrade and joins them with the closing
 * ones into the list a machine is sent. Bytes from memory or from a file pass through one encoder,
 * chunk by chunk in file order, which updates a single header for each chunk and writes prefix,
 * header and data as text. The size limit is checked before any chunk is encoded. The result is a
 * pointer to const, so command lists can share it.
 */
#include "core/utils/isolate/upgrade_chunks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/model/upgrade_header_model.h"

namespace quelt {

// Dereferences the refusal unchecked, so construct this only for a size past the limit.
UpgradeFileTooLargeForTcp::UpgradeFileTooLargeForTcp(std::uint64_t fileBytes)
    : std::length_error(*tcpUpgradeRefusal(fileBytes)), _fileBytes(fileBytes) {}

std::size_t upgradeChunkCount(std::uint64_t fileBytes) {
  // Rounds up: 2600 bytes give 3899 / 1300 = 2 chunks, 2601 give 3, and 0 gives 1299 / 1300 = 0.
  return static_cast<std::size_t>((fileBytes + kUpgradeChunkBytes - 1) / kUpgradeChunkBytes);
}

std::optional<std::string> tcpUpgradeRefusal(std::uint64_t fileBytes) {
  if (fileBytes <= kMaxTcpUpgradeFileBytes) return std::nullopt;
  return fmt::format("firmware file of {} bytes needs {} chunks; a TCP upgrade carries at most {} chunks ({} bytes)",
                     fileBytes, upgradeChunkCount(fileBytes), kMaxTcpUpgradeChunks, kMaxTcpUpgradeFileBytes);
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kPrefixLen = std::char_traits<char>::length(kUpgradeChunkPrefix);

void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 2 * n);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < n; ++i) {
    *p++ = kHexDigits[bytes[i] >> 4];
    *p++ = kHexDigits[bytes[i] & 0x0F];
  }
}

// Builds the commands one chunk at a time from a source that fills a buffer
// with the next chunk's bytes.
class ChunkEncoder {
 public:
  ChunkEncoder(std::uint64_t fileBytes, std::uint32_t uid) : _header(static_cast<std::uint32_t>(fileBytes), uid) {
    // The header was already built from the size cast to 32 bits; throwing here keeps a truncated
    // size out of the commands.
    if (auto refusal = tcpUpgradeRefusal(fileBytes)) throw UpgradeFileTooLargeForTcp(fileBytes);
    _out->reserve(upgradeChunkCount(fileBytes));
  }

  // k counts from 0: k = 2 gives offset 2600 and command id 4. The header is reused, so all three
  // fields are set before its bytes are read.
  void add(std::size_t k, const std::uint8_t* bytes, std::size_t n) {
    _header.setOffset(static_cast<std::int64_t>(k * kUpgradeChunkBytes));
    _header.setPayloadLen(static_cast<std::int64_t>(n));
    _header.setCmdId(static_cast<std::int64_t>(k + 2));
    std::string command;
    // A full chunk takes 17 + 2 * (32 + 1300) = 2681 characters.
    command.reserve(kPrefixLen + 2 * (UpgradeHeaderModel::kSize + n));
    command.append(kUpgradeChunkPrefix, kPrefixLen);
    appendHex(command, _header.bytes().data(), UpgradeHeaderModel::kSize);
    appendHex(command, bytes, n);
    _out->push_back(std::move(command));
  }

  UpgradeChunkCommands finish() { return std::move(_out); }

 private:
  UpgradeHeaderModel _header;
  std::shared_ptr<std::vector<std::string>> _out = std::make_shared<std::vector<std::string>>();
};

}  // namespace

UpgradeChunkCommands buildUpgradeChunkCommands(std::span<const std::uint8_t> image, std::uint32_t uid) {
  ChunkEncoder encoder(image.size(), uid);
  // 3000 bytes go out as chunks of 1300, 1300 and 400.
  for (std::size_t k = 0, at = 0; at < image.size(); ++k, at += kUpgradeChunkBytes)
    encoder.add(k, image.data() + at, std::min(kUpgradeChunkBytes, image.size() - at));
  return encoder.finish();
}

UpgradeChunkCommands readUpgradeChunkCommands(const std::filesystem::path& file, std::uint32_t uid) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw std::system_error(ec, "cannot read " + file.string());
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + file.string());
  ChunkEncoder encoder(size, uid);
  std::uint8_t buffer[kUpgradeChunkBytes];
  std::uint64_t read = 0;
  for (std::size_t k = 0; read < size; ++k) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(kUpgradeChunkBytes, size - read));
    in.read(reinterpret_cast<char*>(buffer), want);
    // The size was taken before the file was opened; a file that shrank since then fails here
    // instead of yielding a cut image.
    if (in.gcount() != want)
      throw std::system_error(EIO, std::generic_category(), "short read of " + file.string());
    encoder.add(k, buffer, static_cast<std::size_t>(want));
    read += static_cast<std::uint64_t>(want);
  }
  return encoder.finish();
}

UpgradeCommandList::UpgradeCommandList(UpgradeChunkCommands chunks, std::vector<std::string> tail)
    : _chunks(std::move(chunks)), _tail(std::move(tail)) {}

UpgradeCommandList UpgradeCommandList::withReboot(UpgradeChunkCommands chunks) {
  return UpgradeCommandList(std::move(chunks), {kUpgradeRebootCommand});
}

bool UpgradeCommandList::contains(const std::string& command) const {
  // The tail goes first, so the reboot command is found without comparing thousands of chunks.
  if (std::find(_tail.begin(), _tail.end(), command) != _tail.end()) return true;
  return _chunks && std::find(_chunks->begin(), _chunks->end(), command) != _chunks->end();
}

}  // namespace quelt

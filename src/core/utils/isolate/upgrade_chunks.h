#pragma once
// The TCP chunk commands of a firmware image for Z81 machines, and the list
// of commands an upgrade session sends to each of them.
//
// A chunk command is "ascset|0,upgrade," followed by the 32 header bytes and
// the chunk's bytes, every byte as two lower-case hexadecimal digits. A 50 MiB
// image gives about 108 MB of such text, so the chunks are built once per
// file into one immutable list that every machine's loop, the retry session
// and the start payload share; nothing copies it per machine or per message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelt {

inline constexpr std::size_t kUpgradeChunkBytes = 1300;
inline constexpr const char* kUpgradeChunkPrefix = "ascset|0,upgrade,";
inline constexpr const char* kUpgradeRebootCommand = "ascset|0,reboot,1";
// The chunks are numbered from 2 in a 16-bit field.
inline constexpr std::size_t kMaxTcpUpgradeChunks = 0xFFFF - 1;  // 65,534
inline constexpr std::uint64_t kMaxTcpUpgradeFileBytes = kMaxTcpUpgradeChunks * kUpgradeChunkBytes;  // 85,194,200

// A file too large to be numbered in 16-bit chunk ids: it can still go to
// machines that take an HTTP upload, never over TCP.
class UpgradeFileTooLargeForTcp : public std::length_error {
 public:
  explicit UpgradeFileTooLargeForTcp(std::uint64_t fileBytes);
  std::uint64_t fileBytes() const { return _fileBytes; }

 private:
  std::uint64_t _fileBytes;
};

using UpgradeChunkCommands = std::shared_ptr<const std::vector<std::string>>;

// Number of chunks of a file of that many bytes (an empty file has none).
std::size_t upgradeChunkCount(std::uint64_t fileBytes);

// None when a TCP upgrade can carry a file of that size, else the reason in
// words (for the operator's alert and the log).
std::optional<std::string> tcpUpgradeRefusal(std::uint64_t fileBytes);

// The chunk commands of an image, in file order; uid is the one random number
// drawn for this file. Throws UpgradeFileTooLargeForTcp past the limit.
UpgradeChunkCommands buildUpgradeChunkCommands(std::span<const std::uint8_t> image, std::uint32_t uid);

// The same, read from a file a chunk at a time, so the file's bytes are never
// held whole beside their hex. Throws std::system_error when the file cannot
// be read, UpgradeFileTooLargeForTcp past the limit.
UpgradeChunkCommands readUpgradeChunkCommands(const std::filesystem::path& file, std::uint32_t uid);

// What one Z81 machine is sent: the shared chunk commands, then a few more
// (the closing reboot). Cheap to copy: the chunks are shared, not copied.
class UpgradeCommandList {
 public:
  UpgradeCommandList() = default;
  UpgradeCommandList(UpgradeChunkCommands chunks, std::vector<std::string> tail);
  // The chunks followed by "ascset|0,reboot,1", as every session sends them.
  static UpgradeCommandList withReboot(UpgradeChunkCommands chunks);

  std::size_t size() const { return chunkCount() + _tail.size(); }
  bool empty() const { return size() == 0; }
  std::size_t chunkCount() const { return _chunks ? _chunks->size() : 0; }
  const std::string& operator[](std::size_t i) const {
    return i < chunkCount() ? (*_chunks)[i] : _tail[i - chunkCount()];
  }
  bool contains(const std::string& command) const;

  const UpgradeChunkCommands& chunks() const { return _chunks; }
  const std::vector<std::string>& tail() const { return _tail; }

 private:
  UpgradeChunkCommands _chunks;
  std::vector<std::string> _tail;
};

}  // namespace quelt

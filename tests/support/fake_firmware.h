#pragma once
// What a fake machine does with a firmware image it is sent: the Z81 chunk
// commands over TCP (every header field checked, the image put together and
// hashed), and the SHA-256 that tests compare with the file's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

struct FakeUpgradeOptions {
  bool failFinalChunk = false;     // the final chunk's reply says "failed"
  std::size_t silentFromChunk = 0;  // from this chunk on (1-based) no answer; 0: always answer
};

struct FakeUpgradeImage {
  std::size_t chunks = 0;  // chunks taken, in order
  std::uint32_t uid = 0;
  std::uint32_t fileSize = 0;
  std::string bytes;
  bool complete = false;  // the last chunk reached fileSize
  std::string sha256;     // of bytes, once complete
  // Every header field, chunk number or length that was not as it must be.
  std::vector<std::string> errors;
};

// The Z81 side of a firmware upgrade over TCP. Not thread-safe; the fake
// miner guards it.
class FakeZ81Receiver {
 public:
  static bool isChunkCommand(std::string_view command);
  // The whole length of the chunk command that starts with `head`, once the
  // header is there to tell; none before that (or for another command).
  static std::optional<std::size_t> chunkCommandLength(std::string_view head);

  // Takes one chunk command; gives the reply, or none for silence.
  std::optional<std::string> accept(const std::string& command, const FakeUpgradeOptions& options);
  const FakeUpgradeImage& image() const { return _image; }

 private:
  void error(std::string what);
  FakeUpgradeImage _image;
  std::string _lastChunk;  // a retried chunk is taken once
};

}  // namespace quelt::test

#pragma once
// What a fake machine does with a firmware image it is sent: the Z81 chunk
// commands over TCP (every header field checked, the image put together and
// hashed), the multipart uploads of Z83 and Antminer machines over HTTP
// (parsed as they arrive, the file hashed, never kept whole), and the SHA-256
// that tests compare with the file's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::test {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// The same, fed piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  void update(std::string_view bytes);
  std::string hex();  // once, at the end

 private:
  struct Ctx;
  std::unique_ptr<Ctx> _ctx;
};

// How the web interface takes a firmware upload.
struct FakeUploadOptions {
  std::size_t bytesPerSecond = 0;              // reading pace of the body; 0: as fast as it comes
  std::optional<std::size_t> stallAfterBytes;  // stop reading the body there, hold the connection
};

// One upload that reached /upload or /cgi-bin/upgrade.cgi.
struct FakeUpload {
  std::string path;
  std::string contentType;  // of the request
  bool hasAuthorization = false;
  std::string fieldName;       // of the file part
  std::string fileName;
  std::string partContentType;
  std::size_t size = 0;        // bytes of the file part
  std::string sha256;          // of them
  bool complete = false;       // the whole body came, with the closing boundary
};

// Takes a multipart/form-data body of one file part as it arrives.
class FakeMultipartReceiver {
 public:
  // contentType: the request's header; bodyLength: its Content-Length.
  FakeMultipartReceiver(const std::string& contentType, std::size_t bodyLength);
  void feed(std::string_view bytes);
  // The upload as far as it came (complete once the whole body was fed).
  FakeUpload finish();

 private:
  std::string _boundary;
  std::size_t _length;
  std::size_t _seen = 0;
  std::string _head;  // until the part's headers have ended
  bool _inContent = false;
  std::size_t _contentLeft = 0;
  std::string _tail;
  Sha256Stream _sha;
  FakeUpload _upload;
};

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
  std::string _decoded;    // the last chunk's bytes (room kept from chunk to chunk)
  std::unique_ptr<Sha256Stream> _sha;  // of the image so far
};

}  // namespace quelt::test

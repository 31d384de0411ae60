/*
 * Takes firmware uploads in two forms and records what arrived. The multipart receiver accepts a
 * body in pieces, splits it into part headers, content and closing boundary, and finish() says
 * whether it was complete. The chunk receiver takes one hex command at a time, compares its header
 * with the image gathered so far and answers with a status line. Both hash the data as it comes
 * through a Sha256Stream, whose hex() ends the digest and is called once per stream.
 */
#include "support/fake_firmware.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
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

struct Sha256Stream::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : _ctx(std::make_unique<Ctx>()) { EVP_DigestInit_ex(_ctx->md, EVP_sha256(), nullptr); }
// Defaulted here, where Ctx is complete, because the unique_ptr needs its full type to delete it.
Sha256Stream::~Sha256Stream() = default;
void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(_ctx->md, bytes.data(), bytes.size()); }
std::string Sha256Stream::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(_ctx->md, digest, &len);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

namespace {

// The value of `name=` in a header's parameters, quoted or not.
std::string headerParam(const std::string& header, const std::string& name) {
  auto at = header.find(name + "=");
  if (at == std::string::npos) return "";
  // Steps past the name and the equals sign. A bare value ends at a semicolon, space or line end,
  // so "boundary=abc; x" gives "abc"; a quoted one without a closing quote runs to the end.
  at += name.size() + 1;
  if (at < header.size() && header[at] == '"') {
    auto close = header.find('"', at + 1);
    return header.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
  }
  auto end = header.find_first_of("; \r\n", at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

FakeMultipartReceiver::FakeMultipartReceiver(const std::string& contentType, std::size_t bodyLength)
    : _boundary(headerParam(contentType, "boundary")), _length(bodyLength) {
  _upload.contentType = contentType;
}

void FakeMultipartReceiver::feed(std::string_view bytes) {
  _seen += bytes.size();
  if (!_inContent) {
    // A piece may end anywhere, even inside the blank line, so bytes are collected until the whole
    // separator is there.
    _head.append(bytes);
    auto end = _head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    const std::string headers = _head.substr(0, end);
    for (std::size_t pos = 0; pos < headers.size();) {
      auto eol = headers.find("\r\n", pos);
      std::string line = headers.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      pos = eol == std::string::npos ? headers.size() : eol + 2;
      // The lower-case copy serves only to recognise the header; values are taken from the line
      // itself and keep their case.
      std::string lower = line;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("content-disposition:", 0) == 0) {
        _upload.fieldName = headerParam(line, "name");
        _upload.fileName = headerParam(line, "filename");
      } else if (lower.rfind("content-type:", 0) == 0) {
        auto v = line.substr(13);
        v.erase(0, v.find_first_not_of(' '));
        _upload.partContentType = v;
      }
    }
    const std::size_t headBytes = end + 4;
    const std::size_t epilogue = 2 + 2 + _boundary.size() + 2 + 2;  // \r\n--boundary--\r\n
    // The content's length is worked out from the body's, so the content is never searched for the
    // boundary. With a boundary of 4 characters the epilogue is 12 bytes, and a body of 200 with a
    // head of 100 leaves 88. A body too short for both gives 0, not a wrapped unsigned number.
    _contentLeft = _length > headBytes + epilogue ? _length - headBytes - epilogue : 0;
    _inContent = true;
    std::string rest = _head.substr(headBytes);
    _head.clear();
    bytes = {};
    // What follows the head lies wholly in the current piece, which was counted on entry. If 50 of
    // its bytes are content, they are taken off here and added again by the nested call.
    _seen -= rest.size();  // counted again below
    feed(rest);
    return;
  }
  const std::size_t take = std::min(_contentLeft, bytes.size());
  _sha.update(bytes.substr(0, take));
  _upload.size += take;
  _contentLeft -= take;
  // Everything after the content is kept, so finish() can compare it byte for byte with the
  // closing boundary.
  _tail.append(bytes.substr(take));
}

FakeUpload FakeMultipartReceiver::finish() {
  _upload.sha256 = _sha.hex();
  // The length and the tail are both checked: a body cut short, one with extra bytes and one with
  // a wrong ending all count as incomplete.
  _upload.complete = _inContent && _contentLeft == 0 && _seen == _length && _tail == "\r\n--" + _boundary + "--\r\n";
  return _upload;
}

namespace {

constexpr std::string_view kPrefix = "ascset|0,upgrade,";
constexpr std::size_t kHeaderHex = 64;
constexpr std::size_t kChunk = 1300;

// Upper case is not what the machines are sent: it decodes as invalid.
constexpr auto kHexValue = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();

// Decodes into out, reusing its room: a fake takes thousands of chunks a
// second in the benchmarks, in the same machine as the code it measures.
bool decodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.resize(hex.size() / 2);
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  int bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = kHexValue[in[2 * i]], lo = kHexValue[in[2 * i + 1]];
    // An invalid digit is -1, with every bit set, so one of them makes bad negative for good. A
    // single sign test after the loop replaces a branch per byte; on failure, out holds no usable
    // data.
    bad |= hi | lo;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return bad >= 0;
}

std::uint64_t le(std::string_view b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  // The lowest byte comes first: 0x14 0x05 gives 0x0514, which is 1300. The caller makes sure that
  // at + width lies within the view.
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
  // No value means either another command or a header that has not fully arrived.
  if (!isChunkCommand(head) || head.size() < kPrefix.size() + kHeaderHex) return std::nullopt;
  std::string header;
  if (!decodeHex(head.substr(kPrefix.size(), kHeaderHex), header)) return std::nullopt;
  // The payload length sits in header bytes 28 and 29, and each payload byte takes two hex digits.
  // A full chunk is thus 17 + 64 + 2600 = 2681 characters.
  return kPrefix.size() + kHeaderHex + 2 * le(header, 28, 2);
}

void FakeZ81Receiver::error(std::string what) { _image.errors.push_back(std::move(what)); }

std::optional<std::string> FakeZ81Receiver::accept(const std::string& command, const FakeUpgradeOptions& options) {
  if (command.size() < kPrefix.size() + kHeaderHex ||
      !decodeHex(std::string_view(command).substr(kPrefix.size()), _decoded)) {
    error("chunk command is not header plus lower-case hex: " + command.substr(0, 120));
    return status("upgrade failed: bad chunk");
  }
  // Both views point into _decoded, which the next call overwrites.
  const std::string_view header = std::string_view(_decoded).substr(0, 32);
  const std::string_view payload = std::string_view(_decoded).substr(32);
  const auto cmdId = le(header, 2, 2);
  // A retry of the chunk just taken (its answer was lost) is answered again.
  if (command == _lastChunk) return status("chunk OK");

  // A chunk numbered 2 starts a new image, as a new session does.
  if (cmdId == 2) {
    // The retry check above comes first, so a repeated first chunk does not wipe the image it
    // began.
    _image = FakeUpgradeImage{};
    _sha = std::make_unique<Sha256Stream>();
  }
  const std::size_t number = _image.chunks + 1;
  // Chunks count from 1 and 0 turns this off. With 3, the first two are answered; the third gets
  // no answer and is not recorded, though a retry of the second still is answered.
  if (options.silentFromChunk > 0 && number >= options.silentFromChunk) return std::nullopt;

  // A mismatch is only noted in the errors; the chunk is still taken and answered.
  auto expect = [&](const char* field, std::uint64_t got, std::uint64_t want) {
    if (got != want) error(fmt::format("chunk {}: {} is {}, not {}", number, field, got, want));
  };
  expect("apiVersion", le(header, 0, 1), 2);
  expect("headerLen", le(header, 1, 1), 30);
  expect("cmdId", cmdId, _image.chunks + 2);
  expect("cmd", le(header, 4, 1), 0);
  expect("reserved1", le(header, 5, 3), 0);
  expect("reserved2", le(header, 30, 2), 0);
  if (header.substr(12, 8) != "YYMMDDnn") error(fmt::format("chunk {}: mmVersion is {}", number, header.substr(12, 8)));
  const auto uid = static_cast<std::uint32_t>(le(header, 8, 4));
  const auto fileSize = static_cast<std::uint32_t>(le(header, 20, 4));
  // The first chunk sets the uid and file size that the later ones must repeat.
  if (_image.chunks == 0) {
    _image.uid = uid;
    _image.fileSize = fileSize;
  }
  expect("uid", uid, _image.uid);
  expect("fileSize", fileSize, _image.fileSize);
  // Command ids start at 2, so id 4 is the third chunk and must have offset 2600.
  expect("offset", le(header, 24, 4), (cmdId - 2) * kChunk);
  expect("payloadLen", le(header, 28, 2), payload.size());
  // A file of 3000 bytes comes as 1300, 1300 and 400, and the third is last because 2600 + 400
  // reaches 3000. Only the last chunk may be shorter than 1300.
  const bool last = _image.bytes.size() + payload.size() >= _image.fileSize;
  if (payload.size() > kChunk || (!last && payload.size() != kChunk))
    error(fmt::format("chunk {}: {} payload bytes", number, payload.size()));

  _image.bytes += payload;
  // The stream is missing when an image does not begin with id 2, or when the previous one has
  // just ended.
  if (!_sha) _sha = std::make_unique<Sha256Stream>();
  _sha->update(payload);  // as the chunks come, not over the whole image at the end
  ++_image.chunks;
  _lastChunk = command;
  if (!last) return status("chunk OK");
  // Passing the file size also ends the image, so equality is tested separately: an image that is
  // too long is not complete.
  _image.complete = _image.bytes.size() == _image.fileSize;
  if (!_image.complete) error(fmt::format("image of {} bytes for a file of {}", _image.bytes.size(), _image.fileSize));
  _image.sha256 = _sha->hex();
  _sha.reset();
  // The option changes only the answer; the recorded image and its hash stay as they are.
  return status(options.failFinalChunk ? "upgrade failed: image check failed" : "upgrade done, reboot to apply");
}

}  // namespace quelt::test

#pragma once
// The 32-byte header in front of every firmware chunk sent over TCP to Z81
// machines. The buffer always holds the fields' encoding: setting a field
// rewrites its bytes at once. Multi-byte integers are little-endian.
//
// The setters take any integer and refuse (std::out_of_range, bytes left as
// they were) a value that does not fit its field: a cmdId cut to 16 bits
// would number a later chunk like an earlier one, and the machine would put
// it in the wrong place of its image.

#include <array>
#include <cstdint>
#include <string>

namespace quelt {

class UpgradeHeaderModel {
 public:
  static constexpr std::size_t kSize = 32;
  static constexpr std::uint8_t kApiVersion = 2;
  static constexpr std::uint8_t kHeaderLen = 30;  // 0x1E, not the header's size
  static constexpr const char* kMmVersion = "YYMMDDnn";

  UpgradeHeaderModel(std::uint32_t fileSize, std::uint32_t uid);

  std::uint8_t apiVersion() const { return kApiVersion; }
  std::uint8_t headerLen() const { return kHeaderLen; }
  std::uint16_t cmdId() const { return _cmdId; }
  std::uint8_t cmd() const { return 0; }
  std::uint32_t uid() const { return _uid; }
  std::string mmVersion() const { return kMmVersion; }
  std::uint32_t fileSize() const { return _fileSize; }
  std::uint32_t offset() const { return _offset; }
  std::uint16_t payloadLen() const { return _payloadLen; }

  static constexpr std::uint16_t kMaxCmdId = 0xFFFF;

  void setCmdId(std::int64_t v);
  void setOffset(std::int64_t v);
  void setPayloadLen(std::int64_t v);

  const std::array<std::uint8_t, kSize>& bytes() const { return _bytes; }
  // The 32 bytes as 64 lower-case hexadecimal digits.
  std::string toHex() const;
  std::string toString() const;

 private:
  void put(std::size_t at, std::uint64_t value, std::size_t width);

  std::uint16_t _cmdId = 1;
  std::uint32_t _uid;
  std::uint32_t _fileSize;
  std::uint32_t _offset = 0;
  std::uint16_t _payloadLen = 0;
  std::array<std::uint8_t, kSize> _bytes{};
};

}  // namespace quelt

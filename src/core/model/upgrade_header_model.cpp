/*
 * Encodes the chunk header into a fixed buffer. The constructor writes the whole layout once; each
 * setter then checks its value, stores it and rewrites just that field's bytes, so the stored
 * fields and the buffer agree.
 */
#include "core/model/upgrade_header_model.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace quelt {

UpgradeHeaderModel::UpgradeHeaderModel(std::uint32_t fileSize, std::uint32_t uid)
    : _uid(uid), _fileSize(fileSize) {
  put(0, kApiVersion, 1);
  put(1, kHeaderLen, 1);
  put(2, _cmdId, 2);
  // 4: cmd, 5..7: reserved, all zero
  put(8, _uid, 4);
  // Exactly the eight characters, without the terminating zero, which would spill into the file
  // size at byte 20.
  std::memcpy(_bytes.data() + 12, kMmVersion, 8);
  put(20, _fileSize, 4);
  put(24, _offset, 4);
  put(28, _payloadLen, 2);
  // 30..31: reserved, zero
}

void UpgradeHeaderModel::put(std::size_t at, std::uint64_t value, std::size_t width) {
  // Lowest byte first: 0x1234 with width 2 is stored as 0x34, 0x12.
  for (std::size_t i = 0; i < width; ++i) _bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {
template <class Field>
Field checked(std::int64_t v, const char* name) {
  // For a 16-bit field 65535 passes, while 65536 and -1 throw.
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<Field>::max())
    throw std::out_of_range(fmt::format("UpgradeHeaderModel.{} {} does not fit {} bits", name, v, 8 * sizeof(Field)));
  return static_cast<Field>(v);
}
}  // namespace

void UpgradeHeaderModel::setCmdId(std::int64_t v) {
  // The check throws before the assignment, so a refused value changes neither the field nor the
  // buffer.
  _cmdId = checked<std::uint16_t>(v, "cmdId");
  put(2, _cmdId, 2);
}

void UpgradeHeaderModel::setOffset(std::int64_t v) {
  _offset = checked<std::uint32_t>(v, "offset");
  put(24, _offset, 4);
}

void UpgradeHeaderModel::setPayloadLen(std::int64_t v) {
  _payloadLen = checked<std::uint16_t>(v, "payloadLen");
  put(28, _payloadLen, 2);
}

std::string UpgradeHeaderModel::toHex() const {
  std::string out;
  out.reserve(kSize * 2);
  for (auto b : _bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string UpgradeHeaderModel::toString() const {
  return fmt::format(
      "UpgradeHeaderModel(apiVersion: 0x{:02x}, headerLen: 0x{:02x}, cmdId: 0x{:04x}, cmd: 0x{:02x}, "
      "reserved1: 0x{:06x}, uid: 0x{:08x}, mmVersion: {}, fileSize: 0x{:08x}, offset: 0x{:08x}, "
      "payloadLen: 0x{:04x}, reserved2: 0x{:04x})",
      kApiVersion, kHeaderLen, _cmdId, 0, 0, _uid, kMmVersion, _fileSize, _offset, _payloadLen, 0);
}

}  // namespace quelt

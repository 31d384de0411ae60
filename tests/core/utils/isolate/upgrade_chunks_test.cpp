/*
 * Checks how a firmware image becomes a list of text commands, each carrying a hex header and up
 * to 1300 image bytes, and how that list is sent on with a reboot at its end. Commands built from
 * memory serve as the reference for those read from a file, and a fake receiver reassembles them
 * to compare the hash. The size limit is tested at its exact boundary.
 */
#include "core/utils/isolate/upgrade_chunks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/fake_firmware.h"
#include "support/temp_dir.h"

using namespace quelt;
using namespace quelt::test;

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<std::uint8_t> randomImage(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Reads a little-endian number at a byte offset, two hex digits per byte. "1405" with width 2
// gives 0x14 | 0x05 << 8 = 1300.
std::uint64_t le(const std::string& hex, std::size_t byte, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i)
    v |= std::stoull(hex.substr(2 * (byte + i), 2), nullptr, 16) << (8 * i);
  return v;
}

std::string hexOf(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace

TEST(UpgradeChunks, CutsTheImageIntoNumberedChunks) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> payloads;
  };
  // The sizes sit on the edges of the 1300-byte payload: one byte past two full chunks, exactly
  // one chunk, a single byte, and an empty image, which yields no command.
  for (const Case& c : {Case{2601, {1300, 1300, 1}}, Case{1300, {1300}}, Case{1, {1}}, Case{0, {}}}) {
    SCOPED_TRACE(c.size);
    const auto image = randomImage(c.size);
    const auto chunks = buildUpgradeChunkCommands(image, 0xA1B2C3D4u);
    ASSERT_EQ(chunks->size(), c.payloads.size());
    std::size_t offset = 0;
    for (std::size_t k = 0; k < chunks->size(); ++k) {
      const std::string& cmd = (*chunks)[k];
      ASSERT_EQ(cmd.rfind("ascset|0,upgrade,", 0), 0u);
      // 17 is the length of the prefix just checked; the rest is pure hex.
      const std::string hex = cmd.substr(17);
      // The header is 32 bytes, hence 64 digits, and the payload doubles in hex: a full chunk has
      // 64 + 2600 digits.
      ASSERT_EQ(hex.size(), 64 + 2 * c.payloads[k]);
      EXPECT_EQ(hex.substr(0, 4), "021e");
      EXPECT_EQ(le(hex, 2, 2), k + 2) << "cmdId";
      EXPECT_EQ(hex.substr(8, 8), "00000000") << "cmd and reserved1";
      EXPECT_EQ(le(hex, 8, 4), 0xA1B2C3D4u) << "uid";
      EXPECT_EQ(hex.substr(24, 16), "59594d4d44446e6e") << "YYMMDDnn";
      EXPECT_EQ(le(hex, 20, 4), c.size) << "fileSize";
      EXPECT_EQ(le(hex, 24, 4), offset) << "offset";
      EXPECT_EQ(le(hex, 28, 2), c.payloads[k]) << "payloadLen";
      EXPECT_EQ(hex.substr(60, 4), "0000") << "reserved2";
      EXPECT_EQ(hex.substr(64), hexOf(image.data() + offset, c.payloads[k]));
      offset += c.payloads[k];
    }
  }
}

TEST(UpgradeChunks, ReadingFromAFileGivesTheSameCommands) {
  TempDir dir;
  const auto image = randomImage(5 * 1300 + 17, 11);
  const auto path = dir.path() / "fw.bmu";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const auto commands = readUpgradeChunkCommands(path, 99);
  EXPECT_EQ(*commands, *buildUpgradeChunkCommands(image, 99));
  EXPECT_THROW(readUpgradeChunkCommands(dir.path() / "missing.bmu", 1), std::system_error);

  // The fake machine's reassembly takes the commands as a machine would.
  FakeZ81Receiver z81;
  for (const auto& cmd : *commands) ASSERT_TRUE(z81.accept(cmd, {}));
  EXPECT_TRUE(z81.image().errors.empty()) << z81.image().errors.front();
  EXPECT_TRUE(z81.image().complete);
  EXPECT_EQ(z81.image().sha256, sha256Hex(std::string(image.begin(), image.end())));
}

// 16-bit chunk ids numbered from 2: 65,534 chunks at most. A larger file is
// refused for TCP before any of it is read, instead of wrapping the ids.
TEST(UpgradeChunks, RefusesAFileTooLargeForSixteenBitChunkIds) {
  // 65,534 chunks of 1300 bytes make 85,194,200. That size is still accepted, and one byte more
  // would need another id.
  EXPECT_EQ(kMaxTcpUpgradeFileBytes, 85'194'200u);
  EXPECT_FALSE(tcpUpgradeRefusal(85'194'200));
  ASSERT_TRUE(tcpUpgradeRefusal(85'194'201));
  EXPECT_NE(tcpUpgradeRefusal(85'194'201)->find("65534"), std::string::npos);

  TempDir dir;
  const auto path = dir.path() / "huge.aup";
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, 85'194'201);  // sparse: nothing is written
  try {
    readUpgradeChunkCommands(path, 1);
    FAIL() << "no refusal";
  } catch (const UpgradeFileTooLargeForTcp& e) {
    EXPECT_EQ(e.fileBytes(), 85'194'201u);
  }
}

TEST(UpgradeChunks, CommandListSharesTheChunksAndEndsWithTheReboot) {
  const auto chunks = buildUpgradeChunkCommands(randomImage(2601), 5);
  const auto list = UpgradeCommandList::withReboot(chunks);
  const auto copy = list;  // what a retry session keeps
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], "ascset|0,reboot,1");
  // Equal addresses prove sharing; comparing the texts would also pass for a deep copy.
  EXPECT_EQ(&copy[0], &(*chunks)[0]) << "copies share the chunk texts";
  EXPECT_TRUE(list.contains("ascset|0,reboot,1"));
  EXPECT_FALSE(UpgradeCommandList(chunks, {}).contains("ascset|0,reboot,1"));
}

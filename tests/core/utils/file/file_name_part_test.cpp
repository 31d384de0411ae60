/*
 * Checks how arbitrary text is turned into one file name: separators and control characters become
 * underscores, and the result is held to a byte limit without splitting a UTF-8 character.
 */
#include "core/utils/file/file_name_part.h"

#include <gtest/gtest.h>

using namespace quelt;

TEST(FileNamePart, KeepsEveryTextInsideItsFolder) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Dots change only when they are the whole name, so "..." and the dots of "../../etc/passwd"
  // stay once the slashes are gone.
  for (const Case& c : std::vector<Case>{
           {"0011aa", "0011aa"},
           {"S9\nV1.3.58", "S9_V1.3.58"},
           {"../../etc/passwd", ".._.._etc_passwd"},
           {"a\\b", "a_b"},
           {std::string("a\0b", 3), "a_b"},
           {"tab\there\x7f", "tab_here_"},
           {".", "_"},
           {"..", "__"},
           {"...", "..."},
           {"", ""},
           {"矿机-Z83", "矿机-Z83"},
       }) {
    EXPECT_EQ(sanitizeFileNamePart(c.in), c.out) << c.in;
  }
}

TEST(FileNamePart, CutsLongTextsOnACharacterBoundary) {
  EXPECT_EQ(sanitizeFileNamePart(std::string(300, 'x')).size(), 255u);
  // 85 three-byte characters fill 255 bytes; one more must not be half kept.
  std::string wide;
  for (int i = 0; i < 86; ++i) wide += "矿";
  EXPECT_EQ(sanitizeFileNamePart(wide), wide.substr(0, 255));
  // "abc矿" takes 6 bytes; a cut at 5 would split the last character, so it is dropped whole.
  EXPECT_EQ(sanitizeFileNamePart("abc矿", 5), "abc");
  EXPECT_EQ(sanitizeFileNamePart(".x", 1), "_") << "cut to a dot";
}

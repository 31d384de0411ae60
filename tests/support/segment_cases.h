#pragma once
// IP-segment texts as an operator types them, with what the system must make
// of them: whether the segment field accepts the text, and how many scan
// targets its expansion gives. Shared by every form that takes a segment.

#include <cstddef>
#include <vector>

namespace quelt::test {

struct SegmentCase {
  const char* text;
  bool valid;
  std::size_t targets;  // of a valid text
};

inline const std::vector<SegmentCase>& segmentSyntaxCases() {
  static const std::vector<SegmentCase> cases{
      {"10.10.1.5", true, 1},
      {"10.10.1.0-255", true, 256},
      {"10.10.1-10.0-255", true, 2560},
      {"10.10.1-10.1", true, 10},
      {"010.10.001.5", true, 1},
      {"7.07.007.0", true, 1},
      {"10.10.5-5.7", true, 1},
      // Backward ranges of the second and third forms are taken and expand
      // to nothing; only the fourth form's expansion refuses one.
      {"10.10.1.9-1", true, 0},
      {"10.10.9-1.0-255", true, 0},
      {"10.10.1-2.9-1", true, 0},
      {"10.10.9-1.5", false, 0},
      {"10.10.1.256", false, 0},
      {"10.10.256-257.1", false, 0},
      {"0007.1.1.1", false, 0},
      {"10.10.1", false, 0},
      {"10.10.1.0-255-3", false, 0},
      {" 10.10.1.5", false, 0},
      {"10.10.1.5 ", false, 0},
      {"10. 10.1.5", false, 0},
      {"10.0.0.1/24", false, 0},
      {"10.10.1.5,10.10.1.6", false, 0},
      {"", false, 0},
  };
  return cases;
}

}  // namespace quelt::test

// Shared entry of every test binary: the whole run happens inside an isolated
// home and working directory.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quelt::test::IsolatedHome home;
  return RUN_ALL_TESTS();
}

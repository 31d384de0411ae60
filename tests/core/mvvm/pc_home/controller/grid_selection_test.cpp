// The selection keeps the order of ticking.

#include <gtest/gtest.h>

#include "core/mvvm/pc_home/controller/pc_home_screen.h"

namespace quelt {
namespace {

TEST(GridSelection, KeepsTheOrderOfTicking) {
  GridSelection s;
  for (std::int64_t id : {5, 2, 9}) s.put(id, GridRow{{"id", id}});
  s.put(2, GridRow{{"id", 2}, {"ip", "127.0.3.2"}});  // ticked again: keeps its place, new row
  EXPECT_EQ(s.ids(), (std::vector<std::int64_t>{5, 2, 9}));
  EXPECT_EQ((*s.find(2))["ip"], "127.0.3.2");
  EXPECT_TRUE(s.remove(5));
  EXPECT_FALSE(s.remove(5));
  s.put(5, GridRow{{"id", 5}});  // unticked and ticked again: to the end
  EXPECT_EQ(s.ids(), (std::vector<std::int64_t>{2, 9, 5}));
  std::vector<std::int64_t> walked;
  for (const auto& [id, row] : s) walked.push_back(id);
  EXPECT_EQ(walked, s.ids());
  EXPECT_TRUE(s.contains(9));
  EXPECT_EQ(s.find(7), nullptr);
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(s.contains(9));
}

}  // namespace
}  // namespace quelt

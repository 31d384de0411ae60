// Keyboard and screen-reader reach of a sheet built from the shared widgets.

#include <gtest/gtest.h>

#include <set>

#include "core/widget/gtk_harness.h"
#include "core/widget/modal_sheet.h"
#include "core/widget/sample_sheet.h"

namespace quelt {
namespace {

TEST(Accessibility, TabReachesEveryControlOfASheetInReadingOrderAndEachHasAName) {
  test::TestWindow win(1280, 800);
  auto* pageButton = Gtk::manage(new Gtk::Button("below"));
  win.stack.setBasePage(pageButton);
  test::SampleSheet sheet;
  ModalSheetSpec spec;
  spec.builder = [&] { return sheet.build(); };
  spec.accessibleName = "Change IP";
  LayerHandle h = showModalSheet(win.stack, spec);
  ModalSheetFrame* frame = modalSheetFrame(win.stack, h);
  ASSERT_TRUE(test::waitUntil([&] { return frame->entryProgress() >= 1; }));
  test::settle();
  EXPECT_EQ(std::string(atk_object_get_name(frame->card().get_accessible()->gobj())), "Change IP");
  EXPECT_EQ(atk_object_get_role(frame->card().get_accessible()->gobj()), ATK_ROLE_DIALOG);

  // Keys reach a window only while it is the active one; Tab moves nothing
  // in another (other tests' windows share the display).
  test::activate(win.window());
  // Opening put the focus on the sheet's first control.
  std::vector<Gtk::Widget*> order{win.window().get_focus()};
  std::set<Gtk::Widget*> seen{order.front()};
  ASSERT_NE(order.front(), nullptr);
  for (int i = 0; i < 40; ++i) {
    // What the Tab key does: move on, and wrap around past the last.
    g_signal_emit_by_name(win.window().gobj(), "move-focus", GTK_DIR_TAB_FORWARD);
    Gtk::Widget* f = win.window().get_focus();
    if (!f) continue;
    if (!seen.insert(f).second) break;
    order.push_back(f);
  }
  std::string chain;
  for (Gtk::Widget* w : order) {
    const char* name = atk_object_get_name(w->get_accessible()->gobj());
    chain += std::string(G_OBJECT_TYPE_NAME(w->gobj())) + "(" + (name ? name : "") + ") ";
  }
  // The close button, four fields, the eye, three choices, the check box, Save.
  ASSERT_EQ(order.size(), 11u) << chain;
  int lastY = -1, lastX = -1;
  for (Gtk::Widget* w : order) {
    EXPECT_NE(w, pageButton) << "the page below the barrier is out of reach";
    const char* name = atk_object_get_name(w->get_accessible()->gobj());
    EXPECT_TRUE(name && *name) << G_OBJECT_TYPE_NAME(w->gobj()) << " has no accessible name";
    int x = 0, y = 0;
    w->translate_coordinates(frame->card(), 0, 0, x, y);
    const int mid = y + w->get_allocated_height() / 2;
    // Reading order: down the page, and left to right within a line.
    EXPECT_TRUE(mid > lastY + 4 || (std::abs(mid - lastY) <= 4 && x > lastX)) << (name ? name : "?");
    lastY = mid;
    lastX = x;
  }
}

}  // namespace
}  // namespace quelt

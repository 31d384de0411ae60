// The layout extensions and the navigation helper on a real window.

#include "core/extensions/ex_widget.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/utils/navigator_util/navigator_util.h"
#include "core/widget/gtk_harness.h"

namespace quelt {
namespace {

// An empty label whose size request sets a known minimum, so the expected positions and widths do
// not depend on fonts or text. It is managed, so the container it is put in owns it.
Gtk::Widget* sized(int w, int h) {
  auto* l = Gtk::manage(new Gtk::Label());
  l->set_size_request(w, h);
  return l;
}

class ExtensionsTest : public testing::Test {
 protected:
  // Places the widget alone in a box of that size and lays it out.
  void lay(Gtk::Widget* w, int boxW = 400, int boxH = 300) {
    auto* fixed = Gtk::manage(new SizedBox(boxW, boxH));
    fixed->add(*Gtk::manage(w));
    w->show();
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Start alignment keeps the box at its own size; with the default fill it would be stretched
    // towards the 800 x 600 window and the expected numbers would no longer hold.
    fixed->set_halign(Gtk::ALIGN_START);
    fixed->set_valign(Gtk::ALIGN_START);
    page->pack_start(*fixed, Gtk::PACK_SHRINK);
    win.stack.setBasePage(page);
    // Tests read allocations as soon as this returns, so the layout has to be finished by then.
    test::settle();
  }
  test::TestWindow win{800, 600};
};

TEST_F(ExtensionsTest, ClipCornersFollowTheirDefaults) {
  struct Case {
    std::optional<double> all, topRight, bottomRight;
    CornerRadii radii;
  };
  // A corner takes its own value if given, else the common one, else 0. In the third row 8 applies
  // everywhere except the top right, which is 2. The second and third radii are the top right and
  // bottom right.
  const Case cases[] = {{std::nullopt, 15.0, 15.0, {0, 15, 15, 0}},
                        {8.0, std::nullopt, std::nullopt, {8, 8, 8, 8}},
                        {8.0, 2.0, std::nullopt, {8, 2, 8, 8}},
                        {std::nullopt, std::nullopt, std::nullopt, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    DecoratedBox* box = ExWidget::clipRRect(sized(10, 10), c.all, c.topRight, c.bottomRight);
    EXPECT_EQ(box->radii, c.radii);
    EXPECT_TRUE(box->clip);
    lay(box);  // placed, so the page owns it
  }
}

TEST_F(ExtensionsTest, SizesAreFixedOrFree) {
  struct Case {
    const char* what;
    // A factory and not a ready widget, so each widget is created only when its case runs and is
    // placed at once.
    std::function<Gtk::Widget*()> make;
    int width, height;  // as laid out at the start of a 400 x 300 box; -1: not checked
  };
  const Case cases[] = {
      {"tight without width takes any width", [] { return ExWidget::tight(sized(50, 10), 40); }, 400, 40},
      {"tight with width", [] { return ExWidget::tight(sized(50, 10), 40, 120); }, 120, 40},
      {"width holds a wider child to it", [] { return ExWidget::width(sized(300, 10), 100); }, 100, -1},
      {"height", [] { return ExWidget::height(sized(10, 10), 70); }, -1, 70},
      {"gap height", [] { return IntFix::paddingHeight(12); }, -1, 12},
      {"gap width", [] { return IntFix::paddingWidth(12); }, 12, -1},
  };
  for (const Case& c : cases) {
    Gtk::Widget* w = c.make();
    // A width of 400 stands for taking the whole box, which needs fill. The others start-align, so
    // that they get their own width and a widget that is too wide or too narrow shows up.
    w->set_halign(c.width == 400 ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
    w->set_valign(Gtk::ALIGN_START);
    lay(w);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    w->get_preferred_width(minW, natW);
    w->get_preferred_height(minH, natH);
    if (c.width >= 0) {
      EXPECT_EQ(w->get_allocated_width(), c.width) << c.what;
    }
    // The 400 comes from the box and not from the widget, whose child asks for just 50, so its
    // requested width is not compared.
    if (c.width >= 0 && c.width != 400) {
      EXPECT_EQ(natW, c.width) << c.what << ": fixed means minimum = natural";
      EXPECT_EQ(minW, c.width) << c.what;
    }
    if (c.height >= 0) {
      EXPECT_EQ(minH, c.height) << c.what;
      EXPECT_EQ(natH, c.height) << c.what;
    }
  }
}

TEST_F(ExtensionsTest, RowsShareTheirRoomByFlexAndAlignment) {
  struct Case {
    const char* what;
    // Hands the children back through the vector, because the test needs them afterwards to
    // measure where the row put each one.
    std::function<FlexLine*(std::vector<Gtk::Widget*>&)> make;
    std::vector<int> xs, widths;
  };
  const Case cases[] = {
      {"flex 1 and 3 beside a fixed 100",
       [](std::vector<Gtk::Widget*>& c) {
         // The fixed child leaves 400 - 100 = 300, shared 1 to 3 as 75 and 225. The flexible
         // children therefore start at 100 and at 100 + 75 = 175.
         c = {sized(100, 10), ExWidget::expanded(sized(0, 10), 1), ExWidget::expanded(sized(0, 10), 3)};
         return ExListWidget::toRow(c);
       },
       {0, 100, 175},
       {100, 75, 225}},
      {"space between",
       [](std::vector<Gtk::Widget*>& c) {
         // Two children of 100 leave 200, all of it between them, so the second starts at 100 +
         // 200 = 300.
         c = {sized(100, 10), sized(100, 10)};
         return ExListWidget::toRow(c, MainAxisAlignment::spaceBetween);
       },
       {0, 300},
       {100, 100}},
      {"centred",
       [](std::vector<Gtk::Widget*>& c) {
         // The free 300 is split evenly on both sides, which puts the child at 150.
         c = {sized(100, 10)};
         return ExListWidget::toRow(c, MainAxisAlignment::center);
       },
       {150},
       {100}},
      {"empty",
       [](std::vector<Gtk::Widget*>& c) {
         // A row without children must still lay out and take the full width of 400, which the
         // loop checks for every case.
         c = {};
         return ExListWidget::toRow(c);
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<Gtk::Widget*> children;
    FlexLine* row = c.make(children);
    lay(row);
    EXPECT_EQ(row->get_allocated_width(), 400) << c.what;
    // Stops here on a mismatch, since the loop below indexes the expected values by child.
    ASSERT_EQ(children.size(), c.xs.size()) << c.what;
    for (std::size_t i = 0; i < children.size(); ++i) {
      int x = 0, y = 0;
      children[i]->translate_coordinates(*row, 0, 0, x, y);
      EXPECT_EQ(x, c.xs[i]) << c.what << " #" << i;
      EXPECT_EQ(children[i]->get_allocated_width(), c.widths[i]) << c.what << " #" << i;
    }
  }
}

TEST_F(ExtensionsTest, APushedPageSlidesInFromTheRightAndPopsByItsOwnWidget) {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* back = Gtk::manage(new Gtk::Button("back"));
  page->pack_start(*back, Gtk::PACK_SHRINK);
  LayerHandle h = NavigatorUtil::push(win.stack, page);
  ASSERT_TRUE(win.stack.isOpen(h));
  bool sawOffset = false;
  // The position is sampled on every poll while the slide runs, since an offset to the right can
  // only be seen before progress reaches 1.0. A page that appeared in place at once would leave
  // sawOffset false.
  ASSERT_TRUE(test::waitUntil([&] {
    int x = 0, y = 0;
    page->translate_coordinates(win.stack, 0, 0, x, y);
    if (x > 0) sawOffset = true;
    return NavigatorUtil::slideProgress(win.stack, h) >= 1.0;
  }));
  test::settle();
  EXPECT_TRUE(sawOffset) << "it came in from the right";
  int x = 0, y = 0;
  page->translate_coordinates(win.stack, 0, 0, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(page->get_allocated_width(), win.stack.get_allocated_width());
  // The pop is given a button inside the page, not the handle, so the page to close is found from
  // the widget. The handle then serves to confirm that this very layer closed.
  EXPECT_TRUE(NavigatorUtil::pop(*back));
  EXPECT_FALSE(win.stack.isOpen(h));
  EXPECT_FALSE(NavigatorUtil::pop(*back)) << "popped once";
}

}  // namespace
}  // namespace quelt

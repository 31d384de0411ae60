// Modal pages on a real window: dialog or bottom sheet by the window's
// width, barrier taps, drags, and the alert and confirmation cards.

#include "core/widget/modal_sheet.h"

#include <gtest/gtest.h>

#include "core/widget/alert_dialogs.h"
#include "core/widget/gtk_harness.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// A page of a fixed natural height.
Gtk::Widget* pageOfHeight(int height) {
  // The size request is a minimum, so the page asks for at least this height; -1 leaves the width
  // free. The button gives the page something that can take the focus.
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->set_size_request(-1, height);
  box->pack_start(*Gtk::manage(new Gtk::Button("in the page")), Gtk::PACK_SHRINK);
  return box;
}

// Opens sheets on a window 1024 by 800, wide enough for the dialog form; tests of the bottom sheet
// narrow it before opening.
class ModalSheetTest : public testing::Test {
 protected:
  // Fills in a page 200 high when the spec has no builder, then waits for the entry animation,
  // because the card's area is still changing until it ends. It returns a value, so the check is
  // an EXPECT: gtest's ASSERT needs a void function.
  ModalSheetFrame* open(ModalSheetSpec spec) {
    if (!spec.builder) spec.builder = [] { return pageOfHeight(200); };
    handle = showModalSheet(win.stack, std::move(spec));
    ModalSheetFrame* frame = modalSheetFrame(win.stack, handle);
    EXPECT_TRUE(test::waitUntil([&] { return frame->entryProgress() >= 1.0; }));
    test::settle();
    return frame;
  }
  test::TestWindow win{1024, 800};
  // The sheet opened last by open(); each further call overwrites it.
  LayerHandle handle = 0;
};

TEST_F(ModalSheetTest, TheWindowWidthChoosesTheTypeAtEveryAllocation) {
  struct Case {
    int width;
    ModalType type;
    const char* styleClass;
  };
  // 767 and 768 lie on either side of the switch. Starting from a dialog at 1024, every step
  // changes the type, so no case passes on what the one before it left behind.
  const Case cases[] = {{767, ModalType::bottomSheet, "bottom-sheet"},
                        {768, ModalType::dialog, "dialog"},
                        {600, ModalType::bottomSheet, "bottom-sheet"},
                        {1400, ModalType::dialog, "dialog"}};
  ModalSheetFrame* frame = open({});
  for (const Case& c : cases) {
    win.resize(c.width, 800);  // the open page switches with the window
    ASSERT_TRUE(test::waitUntil([&] { return frame->card().get_style_context()->has_class(c.styleClass); }))
        << c.width;
    EXPECT_EQ(frame->type(), c.type) << c.width;
    const auto card = frame->cardArea();
    if (c.type == ModalType::bottomSheet) {
      EXPECT_EQ(card.get_width(), c.width) << "a bottom sheet spans the window";
      EXPECT_EQ(card.get_y() + card.get_height(), 800) << "and sits on its bottom edge";
    } else {
      EXPECT_EQ(card.get_width(), 560) << "a dialog takes its widest allowed width";
      // Centred: at 768 the card starts at 104, at 1400 at 420.
      EXPECT_EQ(card.get_x(), (c.width - 560) / 2);
    }
  }
}

TEST_F(ModalSheetTest, HeightsStayInsideTheirFractions) {
  struct Case {
    int natural;
    double minFraction, maxFraction;
    int expected;  // of a window 800 high
  };
  // In a window 800 high, a page of 2000 is cut to 0.9 of it, 720, and one of 100 is raised to
  // 0.5, 400. The -1 marks the case with no exact height, where the card need only be as high as
  // its page.
  const Case cases[] = {{200, 0.0, 0.9, -1}, {2000, 0.0, 0.9, 720}, {100, 0.5, 0.9, 400}};
  for (const Case& c : cases) {
    ModalSheetSpec spec;
    spec.minPageHeight = c.minFraction;
    spec.maxPageHeight = c.maxFraction;
    const int natural = c.natural;
    spec.builder = [natural] { return pageOfHeight(natural); };
    ModalSheetFrame* frame = open(std::move(spec));
    const int h = frame->cardArea().get_height();
    if (c.expected < 0)
      EXPECT_GE(h, c.natural) << "a page that fits gets its own height";
    else
      EXPECT_EQ(h, c.expected) << c.natural;
    EXPECT_EQ(frame->cardArea(), frame->restingArea()) << "the entry has ended where the page rests";
    // Closed before the next case, so that each sheet is measured alone.
    win.stack.close(handle);
    test::settle();
  }
}

TEST_F(ModalSheetTest, ABarrierTapRunsTheHandlerAndKeepsTheSheet) {
  int taps = 0;
  ModalSheetSpec spec;
  spec.onBarrierTap = [&] { ++taps; };
  ModalSheetFrame* frame = open(std::move(spec));
  // Near the frame's corner, well clear of the card: a dialog 560 wide in this window starts at x
  // 232.
  test::click(*frame, 4, 4);
  EXPECT_EQ(taps, 1);
  // With a handler set, the tap is only reported; closing is left to the handler, which here does
  // nothing.
  EXPECT_TRUE(win.stack.isOpen(handle));
  test::clickCentre(frame->card());
  EXPECT_EQ(taps, 1) << "the card is no barrier";
}

TEST_F(ModalSheetTest, ADragPastTheThresholdRunsOnlyTheDragHandler) {
  // Below 768, so the sheet opens in its bottom form, the one that can be dragged.
  win.resize(700, 800);
  int drags = 0;
  ModalSheetSpec spec;
  spec.onDragClose = [&] { ++drags; };
  ModalSheetFrame* frame = open(std::move(spec));
  ASSERT_EQ(frame->type(), ModalType::bottomSheet);
  const double h = frame->restingArea().get_height();

  struct Release {
    double offset, velocity;
    bool closes;
  };
  // Distance or speed alone is enough to close: 0.6 of the height at rest does, and so does 10
  // pixels at 900. Neither 0.4 of the height at 100 nor 10 pixels at 650 gets there.
  const Release releases[] = {{h * 0.4, 100, false}, {h * 0.6, 0, true}, {10, 900, true}, {10, 650, false}};
  for (const Release& r : releases) {
    const int before = drags;
    // Hands the offset and velocity straight to the frame, so the result does not depend on how
    // fast the machine delivers pointer events.
    frame->releaseDrag(r.offset, r.velocity);
    EXPECT_EQ(drags - before, r.closes ? 1 : 0) << r.offset << " at " << r.velocity;
    EXPECT_TRUE(win.stack.isOpen(handle)) << "the handler decides; the sheet does not close itself";
    // Waiting for zero also makes the next release start from a sheet at rest.
    ASSERT_TRUE(test::waitUntil([&] { return frame->dragOffset() == 0; })) << "it springs back";
  }
}

TEST_F(ModalSheetTest, ADraggedSheetWithoutHandlerCloses) {
  win.resize(700, 800);
  ModalSheetFrame* frame = open({});
  // Read once before the press, because the card's area moves with the drag and the points below
  // are computed from it.
  const auto card = frame->cardArea();
  // A real drag on the card: pressed near its top, pulled below its middle
  // (points in the frame's coordinates, which do not move with the card).
  const double top = card.get_y() + 10;
  test::pointerPress(*frame, 40, top);
  // Six steps of 0.12 end at 0.72 of the height, beyond the 0.6 that closes a sheet without any
  // speed.
  for (int i = 1; i <= 6; ++i) test::pointerMove(*frame, 40, top + i * card.get_height() * 0.12);
  // Motion reaches GTK once a frame; a loaded machine paints late.
  const double pulled = card.get_height() * 0.72;
  // The tolerance covers points cut to whole pixels on their way to the server. Releasing only
  // after the offset has arrived keeps late motion from deciding the result.
  EXPECT_TRUE(test::waitUntil([&] { return std::abs(frame->dragOffset() - pulled) < 2; }))
      << "the sheet follows the pointer: " << frame->dragOffset() << " of " << pulled;
  test::pointerRelease(*frame, 40, top + pulled);
  EXPECT_TRUE(test::waitUntil([&] { return !win.stack.isOpen(handle); }));
}

TEST_F(ModalSheetTest, ADialogIsNotDragged) {
  ModalSheetFrame* frame = open({});
  ASSERT_EQ(frame->type(), ModalType::dialog);
  const double top = frame->cardArea().get_y() + 10;
  test::pointerPress(*frame, 40, top);
  test::pointerMove(*frame, 40, top + 300);
  // The offset is zero from the start, so waiting for a condition would prove nothing; the loop
  // has to run for a fixed time instead.
  test::runLoopFor(100ms);  // a frame or more for the motion to arrive
  EXPECT_EQ(frame->dragOffset(), 0);
  test::pointerRelease(*frame, 40, top + 300);
  EXPECT_TRUE(win.stack.isOpen(handle));
}

TEST_F(ModalSheetTest, AConfirmationAnswersByItsButtonsAndEscape) {
  struct Case {
    const char* press;  // "ok", "cancel" or "escape"
    bool answer;
  };
  for (const Case& c : {Case{"ok", true}, Case{"cancel", false}, Case{"escape", false}}) {
    ConfirmRequest request{"确认删除", "Delete it?", "Ok", "Cancel", true};
    LayerHandle h = showConfirm(win.stack, request);
    // Taken while the layer is open, so that the result can still be read after the press has
    // closed it.
    auto closed = win.stack.closed(h);
    test::settle();
    std::vector<Gtk::Button*> buttons;
    // Walks the card depth first, so the buttons come in child order: Cancel at 0, Ok at 1. It is
    // a std::function because the lambda has to call itself.
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
      if (auto* b = dynamic_cast<Gtk::Button*>(&w)) buttons.push_back(b);
      if (auto* cont = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : cont->get_children()) collect(*child);
    };
    collect(*win.stack.contentOf(h));
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->get_label(), "Cancel");
    EXPECT_EQ(win.window().get_focus(), buttons[0]) << "a confirmation starts on Cancel";
    EXPECT_TRUE(buttons[1]->get_style_context()->has_class("destructive"));
    if (std::string(c.press) == "escape")
      test::pressKey(*buttons[0], GDK_KEY_Escape);
    else
      test::clickCentre(*buttons[std::string(c.press) == "ok" ? 1 : 0]);
    // Checked without a further wait: the key or click has been dispatched by the time the helper
    // returns, and the layer must close within it.
    ASSERT_TRUE(closed.isDone()) << c.press;
    // The completion is passed as a parameter, which the coroutine keeps in its own frame, rather
    // than captured in the temporary lambda.
    std::string result = blockOn([](Completion<std::string> done) -> Task<std::string> {
      co_return co_await done;
    }(closed));
    // Only "ok" counts as yes; any other result, Escape's included, is a no.
    EXPECT_EQ(result == "ok", c.answer) << c.press;
  }
}

TEST_F(ModalSheetTest, TheHostClosesItsAlertByHandleAndLeavesTheRestOpen) {
  // The host is given no stack of its own, so its cards go to the current one. It is cleared at
  // the end, before the fixture's window and its stack are destroyed.
  LayerStack::setCurrent(&win.stack);
  GtkModalHost host;
  LayerHandle sheet = showModalSheet(win.stack, {});
  auto first = host.confirm({"", "first", "Ok", "Cancel"});
  auto second = host.alert({"", "second", "Ok"});
  // Closes the middle of three layers: the sheet below and the alert above must both survive, in
  // their order.
  EXPECT_TRUE(host.close(first.handle));
  // Closing by handle must still complete the result, or this wait would not end.
  bool answer = blockOn([](Completion<bool> c) -> Task<bool> { co_return co_await c; }(first.result));
  EXPECT_FALSE(answer) << "a confirmation closed by handle answers no";
  EXPECT_EQ(win.stack.openLayers(), (std::vector<LayerHandle>{sheet, second.handle}));
  LayerStack::setCurrent(nullptr);
}

}  // namespace
}  // namespace quelt

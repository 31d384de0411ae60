// The window's layers on a real window: handles, barriers, focus and bands.

#include "core/shell/layer_stack.h"

#include <gtest/gtest.h>

#include "core/widget/gtk_harness.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// A card with one button, centred on its barrier.
Gtk::Widget* card(const std::string& label, Gtk::Button** button = nullptr) {
  // The EventBox has a window of its own, so the card's empty area can take a click itself.
  // Widgets made with Gtk::manage are owned by the container they are added to; the button pointer
  // handed out is only borrowed.
  auto* box = Gtk::manage(new Gtk::EventBox());
  box->set_size_request(200, 120);
  // Centring keeps the card at its requested size instead of stretching it over the layer, which
  // leaves bare barrier around it for the tap test to hit.
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  auto* b = Gtk::manage(new Gtk::Button(label));
  box->add(*b);
  if (button) *button = b;
  return box;
}

// gtest makes a new fixture object for each test, so every test starts with its own window and a
// base page holding one button.
class LayerStackTest : public testing::Test {
 protected:
  void SetUp() override {
    page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    pageButton = Gtk::manage(new Gtk::Button("page"));
    page->pack_start(*pageButton, Gtk::PACK_SHRINK);
    win.stack.setBasePage(page);
    // The tests click at coordinates and move the focus, so the page has to be shown and laid out
    // before they begin.
    test::settle();
  }
  test::TestWindow win;
  Gtk::Box* page = nullptr;
  Gtk::Button* pageButton = nullptr;
};

TEST_F(LayerStackTest, LayersCloseByHandleWhateverLiesAboveThem) {
  LayerHandle lower = win.stack.open(card("lower"));
  LayerHandle upper = win.stack.open(card("upper"));
  ASSERT_EQ(win.stack.openLayers(), (std::vector<LayerHandle>{lower, upper}));

  // The completion is taken while the layer is still open and is kept past the close, when the
  // handle no longer names an open layer.
  auto lowerDone = win.stack.closed(lower);
  EXPECT_TRUE(win.stack.close(lower, "ok"));
  EXPECT_FALSE(win.stack.close(lower, "again")) << "a closed handle closes nothing";
  EXPECT_EQ(win.stack.openLayers(), (std::vector<LayerHandle>{upper}));
  // close must have completed it on return, before any loop runs. The ASSERT also keeps the
  // blockOn below from waiting for a result that never comes.
  ASSERT_TRUE(lowerDone.isDone());
  // A small coroutine turns the completion into a task for blockOn. It takes the completion as a
  // parameter, which is kept in the coroutine frame. The result shows that the refused second
  // close did not replace "ok" with "again".
  std::string result = blockOn([](Completion<std::string> c) -> Task<std::string> { co_return co_await c; }(lowerDone));
  EXPECT_EQ(result, "ok");

  test::settle();  // the closed layer's widgets are destroyed at idle, the other stays
  ASSERT_NE(win.stack.rootOf(upper), nullptr);
  EXPECT_TRUE(win.stack.rootOf(upper)->get_mapped());
}

TEST_F(LayerStackTest, APageThatGivesWayToAnotherIsDestroyed) {
  // A page left alive would keep its controller bindings and repaint unseen.
  bool gone = false;
  // sigc++ runs this callback when the page's C++ object goes, passing back the address given
  // first. The lambda captures nothing because only then does it convert to the plain function
  // pointer that is needed.
  page->add_destroy_notify_callback(&gone, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  auto* next = Gtk::manage(new Gtk::Label("next"));
  win.stack.setBasePage(next);
  test::settle();
  EXPECT_TRUE(gone);
  EXPECT_EQ(win.stack.basePage(), next);
  // Treating this call as a replacement would destroy the very widget that is being set.
  win.stack.setBasePage(next);  // the same page again stays
  test::settle();
  EXPECT_EQ(win.stack.basePage(), next);
  EXPECT_TRUE(next->get_mapped());
  // The old page is destroyed by now, so the fixture must not keep a pointer to it.
  page = nullptr;
}

TEST_F(LayerStackTest, ABarrierTapRunsTheHandlerAndKeepsTheLayer) {
  int taps = 0;
  int pageClicks = 0;
  pageButton->signal_clicked().connect([&] { ++pageClicks; });
  Gtk::Button* inner = nullptr;
  int innerClicks = 0;
  LayerOptions options;
  options.onBarrierTap = [&] { ++taps; };
  LayerHandle h = win.stack.open(card("card", &inner), options);
  inner->signal_clicked().connect([&] { ++innerClicks; });
  test::settle();

  // The root covers the barrier as well as the card, so a point near its corner misses the centred
  // card.
  Gtk::Widget* root = win.stack.rootOf(h);
  test::click(*root, 5, 5);  // outside the card, over the page's button
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(pageClicks, 0) << "the barrier keeps clicks from the page";
  EXPECT_TRUE(win.stack.isOpen(h));

  test::clickCentre(*inner);
  EXPECT_EQ(innerClicks, 1);
  EXPECT_EQ(taps, 1) << "a click on the card is no barrier tap";
}

TEST_F(LayerStackTest, FocusStaysInsideTheTopBarrierAndComesBackWhenItCloses) {
  // Gives the stack a focus to remember, which the last check expects back after the close.
  pageButton->grab_focus();
  Gtk::Button* inner = nullptr;
  LayerHandle h = win.stack.open(card("card", &inner));
  EXPECT_EQ(win.window().get_focus(), inner) << "opening moves the focus into the layer";
  // The button is the only focusable control in the layer, so the first Tab already runs off its
  // end; the repeats catch a leak on a later round. Having no focus at all is accepted too.
  for (int i = 0; i < 3; ++i) {
    win.window().child_focus(Gtk::DIR_TAB_FORWARD);
    Gtk::Widget* f = win.window().get_focus();
    EXPECT_TRUE(!f || f == inner) << "Tab never reaches the page below a barrier";
  }
  win.stack.close(h);
  EXPECT_EQ(win.window().get_focus(), pageButton);
}

// A field that takes the focus as it is shown, as a form's first field does.
class FocusOnMap : public Gtk::Entry {
 protected:
  // The base class maps the entry first; the focus is taken only after that.
  void on_map() override {
    Gtk::Entry::on_map();
    grab_focus();
  }
};

// The control that takes the focus sits between two others. Focus moved to the start of the layer
// would land on the first, and focus moved one step on would land on the last, so either mistake
// shows.
TEST_F(LayerStackTest, AControlThatTookTheFocusAsTheLayerShowedKeepsIt) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* first = Gtk::manage(new Gtk::Entry());
  auto* chosen = Gtk::manage(new FocusOnMap());
  auto* last = Gtk::manage(new Gtk::Entry());
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(first), static_cast<Gtk::Widget*>(chosen),
                         static_cast<Gtk::Widget*>(last)})
    box->pack_start(*w, Gtk::PACK_SHRINK);
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  pageButton->grab_focus();
  win.stack.open(box);
  test::settle();
  EXPECT_EQ(win.window().get_focus(), chosen) << "not the control after it";
}

TEST_F(LayerStackTest, EscapeRunsTheLayersHandler) {
  int escapes = 0;
  LayerOptions options;
  options.onEscape = [&] { ++escapes; };
  win.stack.open(card("card"), options);
  // The key is sent to the stack and not to the card, so the stack itself has to find the layer
  // whose handler runs.
  test::pressKey(win.stack, GDK_KEY_Escape);
  EXPECT_EQ(escapes, 1);
}

// The layers are added in the reverse of the expected order: loading, toast, sheet. Opening order
// alone would put the sheet on top, so only the bands can give sheet, toast, loading.
TEST_F(LayerStackTest, BandsKeepToastsAndTheLoadingOverlayOnTop) {
  auto* loading = Gtk::manage(new Gtk::Label("loading"));
  win.stack.setLoadingLayer(loading);
  LayerOptions toast;
  toast.band = LayerBand::toast;
  toast.barrier = false;
  LayerHandle t = win.stack.open(Gtk::manage(new Gtk::Label("toast")), toast);
  LayerHandle m = win.stack.open(card("sheet"));
  EXPECT_EQ(win.stack.openLayers(), (std::vector<LayerHandle>{m, t}));

  // The overlay's own order of children, bottom to top.
  std::vector<Gtk::Widget*> order;
  for (Gtk::Widget* w : win.stack.get_children())
    if (w != page) order.push_back(w);
  auto index = [&](Gtk::Widget* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  // The handle list above says nothing of the loading layer, which has no handle, so the real
  // child order is compared as well.
  EXPECT_LT(index(win.stack.rootOf(m)), index(win.stack.rootOf(t)));
  EXPECT_LT(index(win.stack.rootOf(t)), index(loading));
}

TEST_F(LayerStackTest, ALayerWithoutBarrierLeavesTheRestOfThePageUsable) {
  int pageClicks = 0;
  pageButton->signal_clicked().connect([&] { ++pageClicks; });
  LayerOptions panel;
  panel.barrier = false;
  // Puts the panel's right edge on the stack's: with a width of 800 and a natural width of 60, x
  // is 740 and 740 + 60 is 800 again. The fixed y of 200 keeps it clear of the page's button at
  // the top.
  panel.place = [](int w, int, int nw, int nh) { return Gdk::Rectangle(w - nw, 200, nw, nh); };
  LayerHandle h = win.stack.open(Gtk::manage(new Gtk::Button("panel")), panel);
  test::settle();
  Gtk::Widget* root = win.stack.rootOf(h);
  int x = 0, y = 0;
  root->translate_coordinates(win.stack, 0, 0, x, y);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(x + root->get_allocated_width(), win.stack.get_allocated_width());

  test::clickCentre(*pageButton);
  EXPECT_EQ(pageClicks, 1);
}

}  // namespace
}  // namespace quelt

// The desktop frame under Xvfb: both pages kept alive across switches, the
// rail following the controller, names and roles for every control, and the
// texts and keyboard order.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "core/i18n/i18n.h"
#include "core/mvvm/pc_navigator/view/pc_navigator_page.h"
#include "core/platform/modal_host.h"
#include "core/widget/gtk_harness.h"

namespace quelt {
namespace {

using test::settle;

// Puts the desktop frame into a real GTK window and compares the rail, the page view and the
// controller after each switch, whether it came from a button or from the controller. The fixture
// supplies two small pages whose text and scroll position tell whether a page was kept or built
// anew. A fake modal host records each confirmation and answers it with cancel, so no browser is
// started. Language, controller registry and modal host belong to the whole process, so teardown
// puts them back once the window is gone.
struct FakeModalHost : ModalHost {
  std::vector<ConfirmRequest> asked;
  OpenedLayer<void> alert(const AlertRequest&) override { return {}; }
  OpenedLayer<bool> confirm(const ConfirmRequest& request) override {
    asked.push_back(request);
    OpenedLayer<bool> layer;
    // The request is already in the list, so handles start at 1 and differ from one confirmation
    // to the next.
    layer.handle = asked.size();
    layer.result.complete(false);  // cancelled: nothing is opened
    return layer;
  }
  bool close(LayerHandle) override { return false; }
};

// An accessible without a name gives a null pointer, from which no std::string may be built, so it
// becomes an empty string.
std::string atkName(Gtk::Widget& w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
  return name ? name : "";
}
AtkRole atkRole(Gtk::Widget& w) { return atk_object_get_role(gtk_widget_get_accessible(w.gobj())); }

class NavigatorFrame : public testing::Test, protected test::GtkUp {
 protected:
  void SetUp() override {
    I18n::install();
    I18n::instance().setLanguage("en");
  }
  void TearDown() override {
    // The window takes the frame with it, so it goes while the controller, the modal host and the
    // texts are still in place.
    window.reset();
    Registry::instance().remove<PcNavigatorController>();
    setModalHost(nullptr);
    I18n::instance().resetForTesting();
  }
  // Page 0: a scrolled column with an entry; page 1: an entry.
  void build() {
    // The frame gets two functions that build its pages, not the pages themselves. fleetEntry and
    // settingsEntry are set when their function runs, so settingsEntry stays null until page 1 is
    // first shown. The frame is managed and belongs to the window once added.
    frame = Gtk::manage(new PcNavigatorPage(
        [this] {
          auto* scroller = new Gtk::ScrolledWindow();
          auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
          fleetEntry = Gtk::manage(new Gtk::Entry());
          column->pack_start(*fleetEntry, Gtk::PACK_SHRINK);
          auto* tall = Gtk::manage(new Gtk::Label("rows"));
          // A column of 3000 pixels in a window 600 high leaves enough to scroll for the position
          // 400 used below.
          tall->set_size_request(-1, 3000);
          column->pack_start(*tall, Gtk::PACK_SHRINK);
          scroller->add(*column);
          fleetScroller = scroller;
          return scroller;
        },
        [this] {
          settingsEntry = new Gtk::Entry();
          return settingsEntry;
        }));
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1024, 600);
    window->add(*frame);
    window->show_all();
    // Until the window has its real size the scroll range is not settled, and a position set too
    // early could be cut off.
    test::waitUntil([&] { return frame->get_allocated_width() == 1024; });
    settle();
  }
  std::unique_ptr<Gtk::Window> window;
  PcNavigatorPage* frame = nullptr;
  Gtk::Entry* fleetEntry = nullptr;
  Gtk::Entry* settingsEntry = nullptr;
  Gtk::ScrolledWindow* fleetScroller = nullptr;
};

TEST_F(NavigatorFrame, SwitchingPagesKeepsBothAliveWithTheirInputAndScrollPosition) {
  build();
  EXPECT_EQ(frame->page(1), nullptr) << "the settings page is built when first shown";
  fleetEntry->set_text("127.0.0.1-20");
  auto adjustment = fleetScroller->get_vadjustment();
  adjustment->set_value(400);
  settle();

  frame->destinationButton(1).clicked();
  settle();
  EXPECT_EQ(frame->pageView().get_visible_child(), frame->page(1));
  EXPECT_EQ(frame->controller().currentPageIndex, 1);
  settingsEntry->set_text("typed on settings");

  frame->destinationButton(0).clicked();
  settle();
  EXPECT_EQ(frame->pageView().get_visible_child(), fleetScroller);
  EXPECT_EQ(fleetEntry->get_text(), "127.0.0.1-20");
  // A page built anew would start at 0, so 400 shows that the same widget came back.
  EXPECT_DOUBLE_EQ(fleetScroller->get_vadjustment()->get_value(), 400);
  frame->destinationButton(1).clicked();
  settle();
  EXPECT_EQ(settingsEntry->get_text(), "typed on settings") << "not rebuilt";
  // Three switches leave two children, so none of them added a page a second time.
  EXPECT_EQ(frame->pageView().get_children().size(), 2u);
}

TEST_F(NavigatorFrame, TheRailFollowsTheControllerWhoeverSwitches) {
  build();
  auto& nav = frame->controller();
  // The frame's children are read by position: 0 is the panel of the rail, 1 the divider. A child
  // put in front of them would break these checks.
  auto panelIsFleet = [&] { return frame->get_children()[0]->get_style_context()->has_class("fleet"); };
  EXPECT_TRUE(frame->destinationButton(0).get_active());
  EXPECT_FALSE(frame->destinationButton(1).get_active());
  EXPECT_TRUE(panelIsFleet());
  EXPECT_FALSE(frame->get_children()[1]->get_visible()) << "no divider beside the fleet page";

  nav.handleScreenChanged(1);  // as the fleet controller does before a pool change
  settle();
  EXPECT_FALSE(frame->destinationButton(0).get_active());
  EXPECT_TRUE(frame->destinationButton(1).get_active());
  EXPECT_FALSE(panelIsFleet());
  EXPECT_TRUE(frame->get_children()[1]->get_visible());
  EXPECT_EQ(frame->pageView().get_visible_child(), frame->page(1));

  // A click on a toggle button that is already on turns it off by itself, so the frame has to set
  // it again.
  frame->destinationButton(1).clicked();  // the selected one again: it stays selected
  settle();
  EXPECT_TRUE(frame->destinationButton(1).get_active());
  EXPECT_EQ(nav.currentPageIndex, 1);
}

TEST_F(NavigatorFrame, EveryControlHasANameARoleAndTheTabOrderOfTheRail) {
  build();
  EXPECT_EQ(atkName(frame->destinationButton(0)), "Home");
  EXPECT_EQ(atkName(frame->destinationButton(1)), "Settings");
  EXPECT_EQ(atkRole(frame->destinationButton(0)), ATK_ROLE_TOGGLE_BUTTON);
  EXPECT_EQ(atkName(frame->shopButton()), "Shop");
  EXPECT_EQ(atkName(frame->helpButton()), "Help");
  EXPECT_EQ(atkRole(frame->helpButton()), ATK_ROLE_PUSH_BUTTON);
  EXPECT_EQ(frame->shopButton().get_tooltip_text(), "Shop");
  EXPECT_EQ(frame->helpButton().get_tooltip_text(), "Help");

  I18n::instance().setLanguage("zh");  // labels and names follow; the two tooltips stand
  EXPECT_EQ(atkName(frame->destinationButton(0)), "主页");
  EXPECT_EQ(frame->shopButton().get_tooltip_text(), "Shop");

  // Tab moves between buttons only in a window that has the keyboard; other
  // test windows on the same display may hold it, so the window is told it
  // has it right before each step.
  settle();
  std::vector<Gtk::Widget*> order;
  // With no widget focused, the first Tab starts from the beginning of the window.
  window->unset_focus();
  for (int i = 0; i < 5; ++i) {
    GdkEvent* focusIn = gdk_event_new(GDK_FOCUS_CHANGE);
    focusIn->focus_change.in = TRUE;
    // gdk_event_free gives up a reference to the event's window, so the event needs one of its
    // own; without it the window would lose a reference at each step.
    focusIn->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), focusIn);
    gdk_event_free(focusIn);
    window->child_focus(Gtk::DIR_TAB_FORWARD);
    order.push_back(window->get_focus());
  }
  // Five steps cover the four controls of the rail from top to bottom and then enter the page,
  // where the entry of the fleet page is next.
  const std::vector<Gtk::Widget*> expected = {&frame->destinationButton(0), &frame->destinationButton(1),
                                              &frame->shopButton(), &frame->helpButton(), fleetEntry};
  EXPECT_EQ(order, expected);
}

TEST_F(NavigatorFrame, TheShopButtonAsksBeforeOpeningAnything) {
  auto host = std::make_shared<FakeModalHost>();
  // The host is in place before the click, so the question goes to the fake, which keeps its texts
  // for the checks below.
  setModalHost(host);
  build();
  frame->shopButton().clicked();
  settle();
  ASSERT_EQ(host->asked.size(), 1u);
  EXPECT_EQ(host->asked[0].title, "confirm");
  EXPECT_EQ(host->asked[0].message, "Open link in an external browser?");
  EXPECT_EQ(host->asked[0].okText, "Ok");
  EXPECT_EQ(host->asked[0].cancelText, "Cancel");
}

TEST_F(NavigatorFrame, AControllerRegisteredElsewhereOutlivesTheFrame) {
  auto mine = std::make_shared<PcNavigatorController>();
  // Registered before the frame is built, so the frame takes this controller over instead of
  // making its own, and must leave it registered when it goes.
  Registry::instance().put<PcNavigatorController>(mine);
  build();
  EXPECT_EQ(&frame->controller(), mine.get());
  window.reset();
  settle();
  EXPECT_TRUE(Registry::instance().isRegistered<PcNavigatorController>());
  // The controller still lives and announces a page change, so the frame must have cut its
  // connections when it was destroyed.
  mine->handleScreenChanged(1);  // the frame is gone; nothing of it is called
  settle();

  Registry::instance().remove<PcNavigatorController>();
  // The registry is empty this time, so the frame registers a controller itself; that one has to
  // go together with the window.
  build();
  EXPECT_TRUE(Registry::instance().isRegistered<PcNavigatorController>());
  window.reset();
  settle();
  EXPECT_FALSE(Registry::instance().isRegistered<PcNavigatorController>()) << "the frame removes what it registered";
}

}  // namespace
}  // namespace quelt

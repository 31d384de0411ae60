// The shared form and sheet widgets on a real window.

#include <gtest/gtest.h>

#include <fstream>

#include "core/widget/form_controls.h"
#include "core/widget/gtk_harness.h"
#include "core/widget/image_widget.h"
#include "core/widget/modal_sheet.h"
#include "core/widget/modal_sheet_title.h"
#include "core/widget/text_form_widget.h"
#include "core/widget/text_widget.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

std::string iconNameOf(Gtk::Image& image) {
  // GTK leaves this null for an image without an icon name, and a std::string must not be built
  // from null. The name belongs to the image, so the caller gets a copy.
  const gchar* name = nullptr;
  gtk_image_get_icon_name(image.gobj(), &name, nullptr);
  return name ? name : "";
}

// googletest builds a new fixture for each test, so no test sees the window, page or layers of
// another. Within one test, place() may be called repeatedly, and the latest widget is the one on
// the base page.
class SharedWidgets : public testing::Test {
 protected:
  // Puts the widget on the page and lets it be laid out.
  template <class W>
  W& place(W* widget) {
    // A new box per call means that a loop over cases starts each time with a page holding just
    // the widget under test. Shrink packing keeps the widget at its natural height, which the
    // height checks rely on.
    auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    page->pack_start(*Gtk::manage(widget), Gtk::PACK_SHRINK);
    win.stack.setBasePage(page);
    test::settle();
    return *widget;
  }
  test::TestWindow win{800, 600};
};

TEST_F(SharedWidgets, TextWidgetTakesNoSpaceForTheEmptyTextOnly) {
  struct Case {
    const char* text;
    TextOptions options;
    bool visible;
    int lines;  // laid-out lines at a width of about 8 characters
  };
  // The long text has 33 characters and would need more than two lines at this width, so the
  // results 2 and 1 show the line limit at work. With default options the same text stays on one
  // line. A single space counts as text and keeps its line.
  const Case cases[] = {
      {"", {}, false, 0},
      {" ", {}, true, 1},
      {"one two three four five six seven", {}, true, 1},
      {"one two three four five six seven", {{15, 500}, std::nullopt, 2, true}, true, 2},
      {"one two three four five six seven", {{15, 500}, std::nullopt, 1, true}, true, 1},
  };
  for (const Case& c : cases) {
    auto& t = place(new TextWidget(c.text, c.options));
    // Without the start alignment the label would be stretched to the page's width, and the limit
    // of 8 characters would not make it wrap.
    t.set_halign(Gtk::ALIGN_START);
    t.set_max_width_chars(8);
    test::settle();
    EXPECT_EQ(t.get_visible(), c.visible) << '"' << c.text << '"';
    if (!c.visible) {
      // The base page fills the stack even with nothing to show, so its allocated height proves
      // nothing about the label. The natural height does: it is 0 only if the hidden label asks
      // for no room.
      EXPECT_EQ(win.stack.basePage()->get_allocated_height(), win.stack.get_allocated_height());
      int min = 0, nat = 0;
      win.stack.basePage()->get_preferred_height(min, nat);
      EXPECT_EQ(nat, 0) << "\"\" has no line height";
      continue;
    }
    // The count comes from the Pango layout, which has its final width only after the settle()
    // above.
    EXPECT_EQ(pango_layout_get_line_count(t.get_layout()->gobj()), c.lines) << '"' << c.text << '"';
  }
}

TEST_F(SharedWidgets, APasswordFieldStartsObscuredAndItsEyeFlipsIt) {
  TextHolder password;
  TextFormOptions o;
  o.controller = &password;
  o.password = true;
  o.labelText = "密码";
  // Without a suffix text, the check that the suffix is hidden would also pass for a field that
  // ignores password mode.
  o.suffixText = "never shown";
  auto& f = place(new TextFormWidget(o));
  ASSERT_NE(f.eyeButton(), nullptr);
  EXPECT_TRUE(f.obscured());
  EXPECT_FALSE(f.entry()->get_visibility());
  EXPECT_FALSE(f.suffix().get_visible()) << "no suffix in password mode";
  // Reads the icon anew on each call, so the same lambda serves before and after the click.
  auto iconName = [&] { return iconNameOf(*f.eyeIcon()); };
  EXPECT_EQ(iconName(), "view-reveal-symbolic");
  EXPECT_EQ(f.eyeButton()->get_tooltip_text(), "Show password");

  // One real click has to change four things together: the obscured flag, the entry's visibility,
  // the icon and the tooltip.
  test::clickCentre(*f.eyeButton());
  EXPECT_FALSE(f.obscured());
  EXPECT_TRUE(f.entry()->get_visibility());
  EXPECT_EQ(iconName(), "view-conceal-symbolic");
  EXPECT_EQ(f.eyeButton()->get_tooltip_text(), "Hide password");
  EXPECT_TRUE(f.eyeButton()->get_can_focus()) << "the keyboard reaches the eye";
  EXPECT_EQ(std::string(atk_object_get_name(f.entry()->get_accessible()->gobj())), "密码");
}

TEST_F(SharedWidgets, FieldsValidateOnInteractionWithTheFirstFailingMessage) {
  TextHolder text;
  FormModel form;
  auto digits = [](const std::string& t) -> std::optional<std::string> {
    // An empty text has no offending character, so this validator accepts it and leaves it to the
    // required check. A space is the reverse: the required check accepts it and this one refuses
    // it.
    if (t.find_first_not_of("0123456789") != std::string::npos) return std::string("请输入数字");
    return std::nullopt;
  };
  FormField& field = form.add(text, {requiredValidator("该字段为必填项"), digits});
  TextFormOptions o;
  o.controller = &text;
  o.field = &field;
  o.suffixText = "s";
  auto& f = place(new TextFormWidget(o));
  EXPECT_TRUE(f.suffix().get_visible());

  EXPECT_FALSE(f.message().get_visible()) << "untouched: no message";
  struct Step {
    const char* typed;
    const char* message;  // "" for none
  };
  // The steps run on one field without a reset, so each also shows that the message of the step
  // before is replaced. It goes from none to the digits message, then to the required one and back
  // to the digits one.
  for (const Step& s : {Step{"12", ""}, Step{"12a", "请输入数字"}, Step{"", "该字段为必填项"}, Step{" ", "请输入数字"}}) {
    f.entry()->set_text(s.typed);
    EXPECT_EQ(text.text(), s.typed) << "the controller's holder follows the field";
    EXPECT_EQ(f.message().get_text(), s.message) << '"' << s.typed << '"';
    EXPECT_EQ(f.message().get_visible(), *s.message != '\0');
  }
  // The holder works in both directions: setting it fills the entry, and the message left by the
  // space is cleared by the valid text.
  text.setText("7");  // the controller sets the text
  EXPECT_EQ(f.entry()->get_text(), "7");
  EXPECT_FALSE(f.message().get_visible());

  TextHolder other;
  // This field has no widget and no interaction, so its message stays unset until validate() runs.
  // The first field holds "7" by now and passes, so the false result comes from this one alone.
  FormField& second = form.add(other, {requiredValidator("该字段为必填项")});
  EXPECT_FALSE(second.message());
  EXPECT_FALSE(form.validate()) << "Save checks fields nobody has touched";
  EXPECT_EQ(*second.message(), "该字段为必填项");
}

TEST_F(SharedWidgets, TheCloseButtonClosesTheSheetItSitsInNotTheTopmost) {
  // Filled in when the builder runs and read only after the sheet is shown. The builder captures
  // it by reference.
  ModalSheetCloseButton* lowerClose = nullptr;
  ModalSheetSpec lower;
  lower.builder = [&] {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    box->pack_start(*Gtk::manage(new ModalSheetTitle("更换IP")), Gtk::PACK_EXPAND_WIDGET);
    lowerClose = Gtk::manage(new ModalSheetCloseButton());
    box->pack_start(*lowerClose, Gtk::PACK_SHRINK);
    return box;
  };
  LayerHandle a = showModalSheet(win.stack, lower);
  // A second layer above it that does not cover the first one's button.
  LayerOptions panel;
  // With no barrier, a click outside the panel still reaches the sheet below. The panel takes its
  // natural size in the top left corner, away from the close button.
  panel.barrier = false;
  panel.place = [](int, int, int nw, int nh) { return Gdk::Rectangle(0, 0, nw, nh); };
  LayerHandle b = win.stack.open(Gtk::manage(new Gtk::Label("above")), panel);
  // The sheet moves in with an animation. The click aims at the button's centre, so it has to wait
  // until the progress reaches 1 and the button is at rest.
  ASSERT_TRUE(test::waitUntil([&] { return modalSheetFrame(win.stack, a)->entryProgress() >= 1; }));
  test::settle();

  Gtk::Button& button = lowerClose->button();
  EXPECT_EQ(button.get_allocated_width(), 40);
  EXPECT_EQ(button.get_allocated_height(), 40);
  EXPECT_EQ(std::string(atk_object_get_name(button.get_accessible()->gobj())), "Close");
  EXPECT_EQ(button.get_tooltip_text(), "Close");
  test::clickCentre(button);
  // Both checks are needed: closing the topmost layer would leave a open and b closed.
  EXPECT_FALSE(win.stack.isOpen(a));
  EXPECT_TRUE(win.stack.isOpen(b));
  // Leaves no layer open over the base page, where the next button is placed and clicked.
  win.stack.close(b);

  int pressed = 0;
  auto& own = place(new ModalSheetCloseButton([&] { ++pressed; }));
  test::clickCentre(own.button());
  EXPECT_EQ(pressed, 1) << "a handler of its own replaces the closing";
}

TEST_F(SharedWidgets, SegmentedButtonsAreShapedByPositionAndSilentWhenDisabled) {
  struct Case {
    std::vector<KeyValueModel<std::string>> items;
    bool enabled;
    std::vector<std::string> shapes;  // style class per button
    bool pressReaches;
  };
  // A lone button takes the first shape and not the last one, which the loop checks separately.
  // The disabled case expects the same shapes as an enabled one, but no key from the click.
  const Case cases[] = {
      {{{"1", "正常模式"}, {"2", "高性能模式"}, {"3", "Power模式"}}, true, {"segment-first", "segment-middle", "segment-last"}, true},
      {{{"1", "正常模式"}}, true, {"segment-first"}, true},
      {{{"1", "正常模式"}, {"2", "高性能模式"}}, false, {"segment-first", "segment-last"}, false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a key reported in one case cannot satisfy the next.
    std::vector<std::string> got;
    auto& s = place(new SegmentedButtonsWidget(c.items, [&](const std::string& key) { got.push_back(key); }, c.enabled));
    ASSERT_EQ(s.buttons().size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_TRUE(s.buttons()[i]->get_style_context()->has_class(c.shapes[i])) << i;
      EXPECT_EQ(s.buttons()[i]->get_label(), c.items[i].value) << "no language set: the key is shown";
      EXPECT_GE(s.buttons()[i]->get_allocated_height(), 36);
    }
    if (c.items.size() == 1) {
      EXPECT_FALSE(s.buttons()[0]->get_style_context()->has_class("segment-last"));
    }
    // Clicks the last button, so three items must report "3" and not its label. For a disabled
    // widget the list has to stay empty.
    test::clickCentre(*s.buttons().back());
    EXPECT_EQ(got, c.pressReaches ? std::vector<std::string>{c.items.back().key} : std::vector<std::string>{});
  }
}

TEST_F(SharedWidgets, ACheckBoxReportsTheNegatedValueAndKeepsNoneOfItsOwn) {
  std::vector<bool> reported;
  auto iconOf = [](const char* name) {
    return [name] { return new IconWidget(IconWidgetType::icon, name, 20); };
  };
  // The builder for the unchecked icon comes first, the one for the checked icon second. Starting
  // from true, the box therefore shows object-select-symbolic.
  auto& box = place(new CheckBoxWidget(true, [&](bool v) { reported.push_back(v); }, iconOf("list-remove-symbolic"),
                                       iconOf("object-select-symbolic"), "启用"));
  EXPECT_EQ(box.get_allocated_width(), 20);
  // Asks the box for its child on each call, so an icon swapped in by setValue() is the one
  // examined.
  auto shown = [&] { return iconNameOf(*static_cast<Gtk::Image*>(box.get_child())); };
  test::clickCentre(box);
  // The box holds true and reports false, but goes on holding true. Only setValue(false) moves it,
  // after which the next click reports true.
  EXPECT_EQ(reported, std::vector<bool>{false});
  EXPECT_EQ(shown(), "object-select-symbolic") << "the check mark stays until the caller redraws";
  EXPECT_TRUE(box.value());
  box.setValue(false);
  EXPECT_EQ(shown(), "list-remove-symbolic");
  EXPECT_FALSE(box.get_active()) << "screen readers hear the new state";
  test::clickCentre(box);
  EXPECT_EQ(reported, (std::vector<bool>{false, true}));
}

TEST_F(SharedWidgets, IconWidgetsByKind) {
  struct Case {
    IconWidgetType type;
    std::string source;
    bool visible, loaded;
  };
  // The last row names an icon that loads in the first row, so its hidden, unloaded result is due
  // to the kind and not to a bad source.
  const Case cases[] = {{IconWidgetType::icon, "window-close-symbolic", true, true},
                        {IconWidgetType::image, "assets/icons/app_icon_linux.png", true, true},
                        {IconWidgetType::svg, "assets/icons/symbolic/cart-symbolic.svg", true, true},
                        {IconWidgetType::none, "window-close-symbolic", false, false}};
  for (const Case& c : cases) {
    auto& icon = place(new IconWidget(c.type, c.source, 24, Gdk::RGBA("#B00020")));
    EXPECT_EQ(icon.get_visible(), c.visible) << c.source;
    EXPECT_EQ(icon.loaded(), c.loaded) << c.source;
    if (c.visible) {
      // All three visible kinds must come out at the requested 24 pixels, whatever the size of
      // their source.
      EXPECT_EQ(icon.get_allocated_width(), 24) << c.source;
      EXPECT_EQ(icon.get_allocated_height(), 24) << c.source;
    }
  }
}

// Two frames of one pixel, 100 ms each, looping.
void writeTwoFrameGif(const std::string& path) {
  const unsigned char gif[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
      0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
      0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
      0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,
      0x3B};
  // The length is passed explicitly because the data contains zero bytes. The temporary stream
  // closes at the end of this statement, so the file is complete when the function returns.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gif), sizeof gif);
}

TEST_F(SharedWidgets, ImagesLoadPlayOrShowWhyNot) {
  // Both files go into the working directory, against which the relative paths in the table are
  // resolved too.
  writeTwoFrameGif("busy.gif");
  std::ofstream("broken.png") << "not an image";
  struct Case {
    std::string path;
    ImageWidgetType type;
    ImageWidget::State state;
    bool animated;
  };
  // The failures cover a file that exists but is no image and one that does not exist. The network
  // kind is expected to rest at the placeholder, not to fail.
  const Case cases[] = {{"busy.gif", ImageWidgetType::file, ImageWidget::State::loaded, true},
                        {"assets/icons/app_icon_linux.png", ImageWidgetType::asset, ImageWidget::State::loaded, false},
                        {"broken.png", ImageWidgetType::file, ImageWidget::State::failed, false},
                        {"missing.png", ImageWidgetType::file, ImageWidget::State::failed, false},
                        {"assets/images/x.png", ImageWidgetType::network, ImageWidget::State::placeholder, false}};
  for (const Case& c : cases) {
    auto& image = place(new ImageWidget(c.path, c.type, 240, 240));
    EXPECT_EQ(image.get_allocated_width(), 240);
    // The width is fixed before loading ends, but the state is not, so the test waits for it to
    // leave loading. A timeout ends the test here, before the comparisons.
    ASSERT_TRUE(test::waitUntil([&] { return image.state() != ImageWidget::State::loading; })) << c.path;
    EXPECT_EQ(image.state(), c.state) << c.path;
    EXPECT_EQ(image.animated(), c.animated) << c.path;
  }
}

TEST_F(SharedWidgets, ATextScaleOfOneAndAHalfLeavesPixelSizesAlone) {
  auto& title = place(new ModalSheetTitle("升级"));
  auto* text = Gtk::manage(new TextWidget("状态"));
  // The cast holds because place() always makes the base page a Gtk::Box. The label joins a page
  // already on screen, so it has to be shown by itself.
  static_cast<Gtk::Box*>(win.stack.basePage())->pack_start(*text, Gtk::PACK_SHRINK);
  text->show();
  test::settle();
  // Only the two heights are compared; the widths are fetched because the call returns both.
  auto measure = [&] {
    int tw = 0, th = 0, xw = 0, xh = 0;
    title.get_layout()->get_pixel_size(tw, th);
    text->get_layout()->get_pixel_size(xw, xh);
    return std::make_pair(th, xh);
  };
  const auto before = measure();
  auto settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  // GTK counts this setting in 1024ths of a dot per inch, so one and a half times 96 dpi is
  // 147456.
  settings->property_gtk_xft_dpi() = static_cast<int>(96 * 1.5 * 1024);
  test::settle();
  const auto after = measure();
  // The setting is shared by the whole process, so it is put back before the comparison and later
  // tests measure at the usual scale.
  settings->property_gtk_xft_dpi() = dpi;
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace quelt

// Modal pages on the display server: the frames while a page enters (as a
// dialog and as a bottom sheet), and whether a click right after
// Loading::show reaches the page. With --screenshots DIR it also saves the
// window with a dialog and with a bottom sheet, in the light and the dark
// theme.
//
// Run it under the machine's own display server, or under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_ui_sheets

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/style/app_theme.h"
#include "core/utils/form/form_model.h"
#include "core/utils/loading/loading.h"
#include "core/widget/form_controls.h"
#include "core/widget/gtk_harness.h"
#include "core/widget/loading_overlay.h"
#include "core/widget/modal_sheet.h"
#include "core/widget/modal_sheet_title.h"
#include "core/widget/text_form_widget.h"
#include "core/widget/text_widget.h"

using namespace std::chrono;
using namespace quelt;

namespace {

constexpr int kRuns = 10;
constexpr double kFrameTargetMs = 33;

struct SheetTexts {
  TextHolder range, mask, gateway, password;
  FormModel form;
  FormField* rangeField = nullptr;
  SheetTexts() { rangeField = &form.add(range, {requiredValidator("This field is required")}); }
};

// A page like the fleet's sheets: title row, fields, choices, a button.
Gtk::Widget* buildPage(SheetTexts& t) {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  page->set_margin_start(24);
  page->set_margin_end(16);
  page->set_margin_top(16);
  page->set_margin_bottom(24);
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->pack_start(*Gtk::manage(new ModalSheetTitle("Change IP")), Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*Gtk::manage(new ModalSheetCloseButton()), Gtk::PACK_SHRINK);
  page->pack_start(*header, Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::manage(new TextWidget("Assign new addresses in LED order.", {{15, 400}, {}, 2, true})),
                   Gtk::PACK_SHRINK);
  TextFormOptions range;
  range.controller = &t.range;
  range.field = t.rangeField;
  range.labelText = "IP range";
  range.hintText = "127.0.0.10-127.0.0.60";
  page->pack_start(*Gtk::manage(new TextFormWidget(range)), Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  TextFormOptions mask;
  mask.controller = &t.mask;
  mask.labelText = "Mask";
  mask.hintText = "255.255.255.0";
  TextFormOptions gateway;
  gateway.controller = &t.gateway;
  gateway.labelText = "Gateway";
  gateway.hintText = "127.0.0.1";
  row->pack_start(*Gtk::manage(new TextFormWidget(mask)), Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::manage(new TextFormWidget(gateway)), Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(*row, Gtk::PACK_SHRINK);
  TextFormOptions password;
  password.controller = &t.password;
  password.labelText = "Password";
  password.password = true;
  page->pack_start(*Gtk::manage(new TextFormWidget(password)), Gtk::PACK_SHRINK);
  auto* modes = Gtk::manage(new SegmentedButtonsWidget(
      {{"1", "Normal"}, {"2", "High performance"}, {"3", "Power"}}, [](const std::string&) {}));
  modes->set_halign(Gtk::ALIGN_START);
  page->pack_start(*modes, Gtk::PACK_SHRINK);
  auto* check = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  check->pack_start(*Gtk::manage(new CheckBoxWidget(
                        true, [](bool) {},
                        [] { return new IconWidget(IconWidgetType::icon, "checkbox-symbolic", 20); },
                        [] { return new IconWidget(IconWidgetType::icon, "checkbox-checked-symbolic", 20); },
                        "Manually")),
                    Gtk::PACK_SHRINK);
  check->pack_start(*Gtk::manage(new TextWidget("Manually")), Gtk::PACK_SHRINK);
  page->pack_start(*check, Gtk::PACK_SHRINK);
  auto* save = Gtk::manage(new Gtk::Button("Save"));
  save->get_style_context()->add_class("suggested-action");
  save->set_halign(Gtk::ALIGN_END);
  page->pack_start(*save, Gtk::PACK_SHRINK);
  return page;
}

Gtk::Widget* buildBasePage() {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  page->set_margin_start(24);
  page->set_margin_top(24);
  page->pack_start(*Gtk::manage(new TextWidget("Fleet", {{24, 700}})), Gtk::PACK_SHRINK);
  auto* grid = Gtk::manage(new Gtk::Grid());
  grid->set_column_spacing(24);
  grid->set_row_spacing(6);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 6; ++c)
      grid->attach(*Gtk::manage(new Gtk::Label(c == 0 ? "127.0.0." + std::to_string(10 + r) : "value")), c, r);
  page->pack_start(*grid, Gtk::PACK_SHRINK);
  return page;
}

struct FrameTimes {
  std::vector<double> intervals;  // ms between the ends of successive frames
  std::vector<double> work;       // ms from a frame's update to its end of paint
};

struct FrameProbe {
  GdkFrameClock* clock = nullptr;
  gulong update = 0, after = 0;
  steady_clock::time_point begin, lastEnd;
  bool hasEnd = false;
  FrameTimes* into = nullptr;

  void attach(Gtk::Widget& w, FrameTimes& times) {
    into = &times;
    hasEnd = false;
    clock = gtk_widget_get_frame_clock(GTK_WIDGET(w.gobj()));
    update = g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                                static_cast<FrameProbe*>(p)->begin = steady_clock::now();
                              }),
                              this);
    after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                               auto* self = static_cast<FrameProbe*>(p);
                               const auto now = steady_clock::now();
                               self->into->work.push_back(duration<double, std::milli>(now - self->begin).count());
                               if (self->hasEnd)
                                 self->into->intervals.push_back(
                                     duration<double, std::milli>(now - self->lastEnd).count());
                               self->lastEnd = now;
                               self->hasEnd = true;
                             }),
                             this);
  }
  void detach() {
    g_signal_handler_disconnect(clock, update);
    g_signal_handler_disconnect(clock, after);
  }
};

double maxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

FrameTimes measureEntries(test::TestWindow& win, int width) {
  win.resize(width, 800);
  FrameTimes times;
  for (int i = 0; i < kRuns; ++i) {
    SheetTexts texts;
    FrameProbe probe;
    probe.attach(win.window(), times);
    ModalSheetSpec spec;
    spec.minDialogWidth = 400;
    spec.maxDialogWidth = 560;
    spec.builder = [&texts] { return buildPage(texts); };
    const LayerHandle h = showModalSheet(win.stack, spec);
    ModalSheetFrame* frame = modalSheetFrame(win.stack, h);
    test::waitUntil([&] { return frame->entryProgress() >= 1.0; });
    test::runLoopFor(milliseconds(40));  // the frame that shows it at rest
    probe.detach();
    win.stack.close(h);
    test::runLoopFor(milliseconds(300));
  }
  return times;
}

bool clickAfterShowSwallowed(test::TestWindow& win, Gtk::Button& button, int& clicks) {
  const int before = clicks;
  Loading::show();
  test::clickCentre(button);
  const bool swallowed = clicks == before;
  auto done = startTask(Loading::dismiss(milliseconds(0)));
  test::waitUntil([&] { return done.isDone(); });
  (void)win;
  return swallowed;
}

void save(Gtk::Window& window, const std::string& path) {
  test::runLoopFor(milliseconds(100));
  auto gdk = window.get_window();
  auto shot = Gdk::Pixbuf::create(gdk, 0, 0, window.get_allocated_width(), window.get_allocated_height());
  shot->save(path, "png");
  std::printf("saved %s\n", path.c_str());
}

void screenshots(test::TestWindow& win, const std::string& dir) {
  for (const bool dark : {false, true}) {
    ThemeController::instance().start(dark ? ThemeMode::dark : ThemeMode::light);
    for (const int width : {1280, 700}) {
      win.resize(width, 800);
      SheetTexts texts;
      texts.range.setText("127.0.0.10-127.0.0.60");
      texts.password.setText("secret");
      ModalSheetSpec spec;
      spec.minDialogWidth = 400;
      spec.maxDialogWidth = 560;
      spec.builder = [&texts] { return buildPage(texts); };
      const LayerHandle h = showModalSheet(win.stack, spec);
      ModalSheetFrame* frame = modalSheetFrame(win.stack, h);
      test::waitUntil([&] { return frame->entryProgress() >= 1.0; });
      save(win.window(), dir + "/" + (width >= 768 ? "sheet-dialog" : "sheet-bottom") + (dark ? "-dark" : "-light") +
                             ".png");
      win.stack.close(h);
      test::runLoopFor(milliseconds(300));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string shotDir;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--screenshots") shotDir = argv[i + 1];

  test::TestWindow win(1280, 800);
  win.window().get_style_context();
  win.stack.get_style_context()->add_class(AppTheme::kRootClass);
  ThemeController::instance().start(ThemeMode::light);
  auto* base = buildBasePage();
  auto* pageButton = Gtk::manage(new Gtk::Button("Rescan"));
  int clicks = 0;
  pageButton->signal_clicked().connect([&] { ++clicks; });
  static_cast<Gtk::Box*>(base)->pack_start(*pageButton, Gtk::PACK_SHRINK);
  pageButton->set_halign(Gtk::ALIGN_START);
  win.stack.setBasePage(base);
  auto* overlay = new LoadingOverlay();
  win.stack.setLoadingLayer(overlay);
  Loading::setView(overlay);
  Loading();
  test::settle();

  const FrameTimes dialog = measureEntries(win, 1280);
  const FrameTimes sheet = measureEntries(win, 700);
  win.resize(1280, 800);
  int swallowed = 0;
  for (int i = 0; i < kRuns; ++i) swallowed += clickAfterShowSwallowed(win, *pageButton, clicks) ? 1 : 0;

  std::printf("dialog entry, %d runs: longest frame interval %.1f ms, longest frame work %.1f ms (target: no frame over %.0f ms)\n",
              kRuns, maxOf(dialog.intervals), maxOf(dialog.work), kFrameTargetMs);
  std::printf("bottom sheet entry, %d runs: longest frame interval %.1f ms, longest frame work %.1f ms (target: no frame over %.0f ms)\n",
              kRuns, maxOf(sheet.intervals), maxOf(sheet.work), kFrameTargetMs);
  std::printf("clicks right after Loading::show swallowed: %d of %d (target: all)\n", swallowed, kRuns);

  if (!shotDir.empty()) screenshots(win, shotDir);
  Loading::setView(nullptr);
  return 0;
}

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
#include "core/widget/sample_sheet.h"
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

Gtk::Widget* buildBasePage() {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  page->set_margin_start(24);
  page->set_margin_top(24);
  // Icons and a bold title, as the window shows before any sheet opens (so
  // the icon loaders and fonts are in, as they are in the application).
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  top->pack_start(*Gtk::manage(new IconWidget(IconWidgetType::icon, "window-close-symbolic", 24)), Gtk::PACK_SHRINK);
  top->pack_start(*Gtk::manage(new IconWidget(IconWidgetType::svg, "assets/icons/symbolic/cart-symbolic.svg", 24)),
                  Gtk::PACK_SHRINK);
  top->pack_start(*Gtk::manage(new TextWidget("Fleet", {{24, 700}})), Gtk::PACK_SHRINK);
  page->pack_start(*top, Gtk::PACK_SHRINK);
  // A search box and a toolbar, as the fleet page has.
  auto* tools = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* search = Gtk::manage(new Gtk::Entry());
  search->set_placeholder_text("Search IP");
  tools->pack_start(*search, Gtk::PACK_SHRINK);
  for (const char* t : {"LED on", "LED off", "Reboot", "Change IP"})
    tools->pack_start(*Gtk::manage(new Gtk::Button(t)), Gtk::PACK_SHRINK);
  page->pack_start(*tools, Gtk::PACK_SHRINK);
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
  std::vector<double> work;       // ms between beats of the loop
  std::vector<double> build;      // ms to build and open the page, per run
  std::vector<double> stall;      // the longest loop stall, per run
};

// The loop's longest stall: a frame is one callback of the main loop, so
// the longest gap between the beats of a 1 ms high-priority timer bounds
// the longest frame. Also the gaps between painted frames.
struct FrameProbe {
  GdkFrameClock* clock = nullptr;
  gulong afterPaint = 0;
  guint beat = 0;
  steady_clock::time_point lastBeat, lastEnd;
  bool hasEnd = false;
  FrameTimes* into = nullptr;

  void attach(Gtk::Widget& w, FrameTimes& times) {
    into = &times;
    hasEnd = false;
    clock = gtk_widget_get_frame_clock(GTK_WIDGET(w.gobj()));
    afterPaint = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                                    auto* self = static_cast<FrameProbe*>(p);
                                    const auto now = steady_clock::now();
                                    if (self->hasEnd)
                                      self->into->intervals.push_back(
                                          duration<double, std::milli>(now - self->lastEnd).count());
                                    self->lastEnd = now;
                                    self->hasEnd = true;
                                  }),
                                  this);
    lastBeat = steady_clock::now();
    beat = g_timeout_add_full(G_PRIORITY_HIGH, 1, +[](gpointer p) -> gboolean {
      auto* self = static_cast<FrameProbe*>(p);
      const auto now = steady_clock::now();
      self->into->work.push_back(duration<double, std::milli>(now - self->lastBeat).count());
      self->lastBeat = now;
      return G_SOURCE_CONTINUE;
    }, this, nullptr);
  }
  void detach() {
    g_signal_handler_disconnect(clock, afterPaint);
    g_source_remove(beat);
  }
};

double maxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

FrameTimes measureEntries(test::TestWindow& win, int width) {
  win.resize(width, 800);
  FrameTimes times;
  for (int i = 0; i < kRuns; ++i) {
    test::SampleSheet texts;
    FrameProbe probe;
    ModalSheetSpec spec;
    spec.minDialogWidth = 400;
    spec.maxDialogWidth = 560;
    spec.builder = [&texts] { return texts.build(); };
    // Building the page is the opener's work; the entry starts after it.
    const auto b0 = steady_clock::now();
    const LayerHandle h = showModalSheet(win.stack, spec);
    times.build.push_back(duration<double, std::milli>(steady_clock::now() - b0).count());
    probe.attach(win.window(), times);
    ModalSheetFrame* frame = modalSheetFrame(win.stack, h);
    test::waitUntil([&] { return frame->entryProgress() >= 1.0; });
    test::runLoopFor(milliseconds(40));  // the frame that shows it at rest
    probe.detach();
    times.stall.push_back(maxOf(times.work));
    times.work.clear();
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
      test::SampleSheet texts;
      texts.range.setText("127.0.0.10-127.0.0.60");
      texts.password.setText("secret");
      ModalSheetSpec spec;
      spec.minDialogWidth = 400;
      spec.maxDialogWidth = 560;
      spec.builder = [&texts] { return texts.build(); };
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

  auto rest = [](const std::vector<double>& v) { return maxOf(std::vector<double>(v.begin() + 1, v.end())); };
  for (const auto& [name, t] : {std::pair<const char*, const FrameTimes&>{"dialog", dialog}, {"bottom sheet", sheet}})
    std::printf(
        "%s entry, %d runs: longest gap between painted frames %.1f ms; longest main-loop stall %.1f ms in the "
        "first run, %.1f ms in the others (target: no frame over %.0f ms); building and opening the page %.1f ms "
        "first, %.1f ms at most after\n",
        name, kRuns, maxOf(t.intervals), t.stall.front(), rest(t.stall), kFrameTargetMs, t.build.front(),
        rest(t.build));
  std::printf("clicks right after Loading::show swallowed: %d of %d (target: all)\n", swallowed, kRuns);

  if (!shotDir.empty()) screenshots(win, shotDir);
  Loading::setView(nullptr);
  return 0;
}

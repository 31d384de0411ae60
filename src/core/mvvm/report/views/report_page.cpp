/*
 * Groups the home view model's values into four shares and shows them as a ring with a legend.
 * ReportPage::refresh() runs at construction and on the kReport and kChart regions; without values
 * it hides the card, otherwise it hands the shares to setShares(). That call either shows them at
 * once or lets tick() move _shown from _from to _to, frame by frame, while on_draw() paints
 * _shown.
 */
#include "core/mvvm/report/views/report_page.h"

#include <algorithm>
#include <cmath>

#include "core/i18n/text_binding.h"
#include "core/mvvm/main/views/compact_app_bar.h"
#include "core/mvvm/report/controllers/report_chart.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

Gdk::RGBA rgba(const char* spec) { return Gdk::RGBA(spec); }


}  // namespace

// Indexed by PowerGroup value; the legend dots use the same table, so ring and legend agree.
const std::array<Gdk::RGBA, 4>& PowerRingChart::colors() {
  static const std::array<Gdk::RGBA, 4> c = {rgba("#F44336"), rgba("#FF9800"), rgba("#4CAF50"), rgba("#2196F3")};
  return c;
}

PowerRingChart::PowerRingChart() {
  set_size_request(180, 180);
  set_hexpand(true);
  atk_object_set_role(get_accessible()->gobj(), ATK_ROLE_CHART);
}

// The type check is false for a null pointer, so no callback is removed from a C widget that is
// already gone.
PowerRingChart::~PowerRingChart() {
  if (_tick && GTK_IS_WIDGET(gobj())) remove_tick_callback(_tick);
}

Gtk::SizeRequestMode PowerRingChart::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// Square: as high as it is wide, up to a size that leaves room for the legend.
void PowerRingChart::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = 180;
  // A width of 250 gives a height of 250, while 500 gives 320.
  natural = std::clamp(width, 180, 320);
}

void PowerRingChart::setShares(const std::array<double, 4>& percent) {
  // A refresh with unchanged shares must not restart the tween.
  if (percent == _to) return;
  // Starting from what is on screen lets a change in mid-tween carry on without a jump.
  _from = _shown;
  _to = percent;
  // Zero means not started; tick() puts in the time of its first frame.
  _startUs = 0;
  // An accessible summary of what the ring shows.
  std::string summary;
  for (double p : percent) summary += (summary.empty() ? "" : ", ") + percentLabel(p);
  get_accessible()->set_description(summary);
  auto settings = Gtk::Settings::get_for_screen(get_screen());
  // All zeros means no shares have been shown yet, so the first ones appear without a tween.
  const bool first = _from == std::array<double, 4>{};
  if (first || !get_mapped() || !settings || !settings->property_gtk_enable_animations().get_value()) {
    _shown = _to;
    queue_draw();
    return;
  }
  // A tick already running is kept and simply picks up the new end points and start.
  if (!_tick) _tick = add_tick_callback(sigc::mem_fun(*this, &PowerRingChart::tick));
}

bool PowerRingChart::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (!_startUs) _startUs = now;
  // Frame times are in microseconds, so the tween spans 150000 of them. After 75000, t is 0.5 and
  // a share going from 20 to 40 is drawn as 30.
  const double t = std::min(1.0, (now - _startUs) / (kTweenMs * 1000.0));  // linear
  for (std::size_t i = 0; i < 4; ++i) _shown[i] = _from[i] + (_to[i] - _from[i]) * t;
  queue_draw();
  if (t >= 1.0) {
    // Returning false removes the callback, so its id is cleared: the destructor must not remove
    // it again, and setShares() must be able to add a new one.
    _tick = 0;
    return false;
  }
  return true;
}

bool PowerRingChart::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double side = std::min(w, h);
  const double outer = kHoleRadius + kSectionRadius;
  // The full radius is 90 units, so a side of 180 gives a scale of 1 and a side of 320 about 1.78.
  const double scale = side / (2 * outer);
  const double cx = w / 2, cy = h / 2;
  double total = 0;
  for (double p : _shown) total += p;
  // Nothing to draw before the first shares, and the divisions below need a total above zero.
  if (total <= 0) return true;
  double angle = -M_PI / 2;  // the first section starts at the top
  for (std::size_t i = 0; i < 4; ++i) {
    // Dividing by the sum, not by 100, closes the circle even when rounding or a tween leaves the
    // sum slightly off.
    const double sweep = 2 * M_PI * _shown[i] / total;
    if (sweep > 0) {
      cr->begin_new_path();
      cr->arc(cx, cy, outer * scale, angle, angle + sweep);
      // The inner arc runs backwards, so the path outlines a band and not a wedge.
      cr->arc_negative(cx, cy, kHoleRadius * scale, angle + sweep, angle);
      cr->close_path();
      const auto& c = colors()[i];
      cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), 1);
      cr->fill_preserve();
      cr->set_source_rgba(0, 0, 0, 1);
      cr->set_line_width(1);  // the hairline border
      cr->stroke();
    }
    angle += sweep;
  }
  // The labels, halfway out on each section, over the sections.
  angle = -M_PI / 2;
  // A second pass, because a section painted later could cover the label of an earlier one. A
  // share of zero is labelled too, on the line where its neighbours meet.
  for (std::size_t i = 0; i < 4; ++i) {
    const double sweep = 2 * M_PI * _shown[i] / total;
    const double mid = angle + sweep / 2;
    const double r = (kHoleRadius + kSectionRadius / 2) * scale;
    // The text shows the target share, so the number stays fixed while its position follows the
    // tween.
    auto layout = create_pango_layout(percentLabel(_to[i]));
    Pango::FontDescription font;
    font.set_absolute_size(12 * PANGO_SCALE);
    font.set_weight(Pango::WEIGHT_BOLD);
    layout->set_font_description(font);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    cr->move_to(cx + r * std::cos(mid) - tw / 2.0, cy + r * std::sin(mid) - th / 2.0);
    cr->set_source_rgba(1, 1, 1, 1);
    layout->show_in_cairo_context(cr);
    angle += sweep;
  }
  return true;
}

ReportPage::ReportPage() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8) {
  ensureCompactStyle();
  set_name("ReportPage");
  _bar = std::make_unique<CompactAppBar>("报告", false);
  pack_start(*_bar, Gtk::PACK_SHRINK);

  _card.get_style_context()->add_class("quelt-report-card");
  _card.set_margin_start(12);
  _card.set_margin_end(12);
  _card.set_valign(Gtk::ALIGN_START);
  bindLabel(_title, "算力分布");
  setLabelPixelSize(_title, 20);
  _title.set_halign(Gtk::ALIGN_START);
  _card.pack_start(_title, Gtk::PACK_SHRINK);
  _card.pack_start(_chart, Gtk::PACK_SHRINK);
  for (std::size_t i = 0; i < _legend.size(); ++i) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* dot = Gtk::manage(new Gtk::DrawingArea());
    dot->set_size_request(16, 16);
    dot->set_valign(Gtk::ALIGN_CENTER);
    const Gdk::RGBA color = PowerRingChart::colors()[i];
    // The colour is captured by value because the handler outlives this loop step.
    dot->signal_draw().connect([color](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->arc(8, 8, 8, 0, 2 * M_PI);
      cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 1);
      cr->fill();
      return true;
    });
    auto* label = Gtk::manage(new Gtk::Label());
    setLabelPixelSize(*label, 12);
    label->set_halign(Gtk::ALIGN_START);
    row->pack_start(*dot, Gtk::PACK_SHRINK);
    row->pack_start(*label, Gtk::PACK_SHRINK);
    _legendBox.pack_start(*row, Gtk::PACK_SHRINK);
    _legend[i] = label;
  }
  _legendBox.set_margin_start(8);
  _card.pack_start(_legendBox, Gtk::PACK_SHRINK);
  // Keeps a show_all() on the page from revealing the card, whose visibility belongs to refresh().
  // The card's children are therefore shown one by one here.
  _card.set_no_show_all(true);
  _title.show();
  _chart.show();
  _legendBox.show_all();
  pack_start(_card, Gtk::PACK_SHRINK);

  _links.push_back(_vm->regions.bind(HomeViewModel::kReport, [this] { refresh(); }));
  _links.push_back(_vm->regions.bind(HomeViewModel::kChart, [this] { refresh(); }));
  refresh();
}

ReportPage::~ReportPage() {
  // The region callbacks capture this, so none may remain connected after the page.
  for (auto& c : _links) c.disconnect();
}

void ReportPage::refresh() {
  const auto& values = _vm->allPower.get();
  if (values.empty()) {
    _card.hide();
    return;
  }
  // The boundaries come ready-made from the view model and are not recomputed here; the same ones
  // sort the values into groups and label the legend.
  const auto& ranges = _vm->ranges.get();
  const PowerDistribution d = groupPowers(values, ranges);
  logger().info("算力计算完毕");
  _chart.setShares({d.percent(PowerGroup::zero), d.percent(PowerGroup::low), d.percent(PowerGroup::middle),
                    d.percent(PowerGroup::high)});
  const auto texts = legendTexts(ranges);
  for (std::size_t i = 0; i < _legend.size(); ++i) _legend[i]->set_text(texts[i]);
  _card.show();
}

}  // namespace quelt

#pragma once
// The report page: the hash-rate distribution of every stored machine as a
// ring of four sections (zero, below the median, up to the upper quartile,
// from it on), each labelled with its share, and a legend of the boundaries.
// The data is the home view model's; a change tweens the ring (150 ms).

#include <gtkmm.h>

#include <array>
#include <memory>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/home/controllers/home_view_model.h"

namespace quelt {

class CompactAppBar;

// The ring, drawn with cairo.
class PowerRingChart : public Gtk::DrawingArea {
 public:
  static constexpr int kTweenMs = 150;
  static constexpr double kSectionRadius = 50, kHoleRadius = 40;

  PowerRingChart();
  ~PowerRingChart() override;
  // Shares in percent, in group order; tweens from what is shown.
  void setShares(const std::array<double, 4>& percent);
  const std::array<double, 4>& targetShares() const { return _to; }
  const std::array<double, 4>& shownShares() const { return _shown; }
  static const std::array<Gdk::RGBA, 4>& colors();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  std::array<double, 4> _from{}, _to{}, _shown{};
  gint64 _startUs = 0;
  guint _tick = 0;
};

class ReportPage : public Gtk::Box {
 public:
  ReportPage();
  ~ReportPage() override;

  HomeViewModel& viewModel() const { return *_vm; }
  PowerRingChart& chart() { return _chart; }
  // The chart card shows only while there are values.
  bool chartShown() const { return _card.get_visible(); }
  const std::array<Gtk::Label*, 4>& legend() const { return _legend; }

 private:
  void refresh();

  ControllerScope<HomeViewModel> _vm;
  std::unique_ptr<CompactAppBar> _bar;
  Gtk::Box _card{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label _title;
  PowerRingChart _chart;
  Gtk::Box _legendBox{Gtk::ORIENTATION_VERTICAL, 6};
  std::array<Gtk::Label*, 4> _legend{};
  std::vector<sigc::connection> _links;
};

}  // namespace quelt

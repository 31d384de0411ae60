#pragma once
// The monitor-log sheet: how many capture rounds (a drop-down of the round
// counts) and how many seconds between them (a whole number, 1 to 3600),
// then Save, which starts the monitoring. Both values live in the fleet
// controller's monitor-log schedule; the body is its region
// "monitor_log_sheet_page".

#include <gtkmm.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class MonitorLogSheetPage : public Gtk::Box {
 public:
  explicit MonitorLogSheetPage(std::shared_ptr<PcHomeController> controller);
  ~MonitorLogSheetPage() override;

  static Gtk::Widget* build(std::shared_ptr<PcHomeController> controller) {
    return new MonitorLogSheetPage(std::move(controller));
  }

  // ---- parts, for tests
  Gtk::ComboBoxText& cycleChoice() { return _cycle; }
  TextFormWidget& frequencyField() { return *_frequency; }
  Gtk::Button& saveButton() { return _save; }

 private:
  void repaint();

  std::shared_ptr<PcHomeController> _controller;
  Gtk::Label _cycleLabel, _frequencyLabel;
  Gtk::ComboBoxText _cycle;
  std::unique_ptr<TextFormWidget> _frequency;
  Gtk::Button _save;
  bool _painting = false;
  std::vector<sigc::connection> _connections;
};

}  // namespace quelt

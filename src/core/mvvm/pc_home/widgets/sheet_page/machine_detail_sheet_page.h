#pragma once
// The machine-detail sheet: every stored field of one machine, and on
// request ("RAW") its live raw answers. Its body is the fleet controller's
// region "machine_detail_sheet_page": a live read repaints it, and the body
// reads the stored record again.

#include <gtkmm.h>

#include <memory>

#include "core/mvvm/pc_home/controller/machine_detail_view_model.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"

namespace quelt {

// The body (`DetailContent`).
class DetailContent : public Gtk::Box {
 public:
  DetailContent(std::shared_ptr<PcHomeController> controller, std::shared_ptr<MachineDetailViewModel> model);
  ~DetailContent() override;

  MachineDetailViewModel& viewModel() { return *_vm; }
  Gtk::Spinner* spinner() { return _spinner; }
  Gtk::Button* rawButton() { return _button; }
  Gtk::TextView* rawView() { return _raw; }
  // The value buttons of the formatted view, in line order.
  const std::vector<Gtk::Button*>& valueButtons() const { return _values; }
  const std::vector<Gtk::Label*>& keyLabels() const { return _keys; }

 private:
  void repaint();
  void showValue(const MachineDetailViewModel::Line& line);

  std::shared_ptr<PcHomeController> _controller;
  std::shared_ptr<MachineDetailViewModel> _vm;
  Gtk::Spinner* _spinner = nullptr;
  Gtk::Button* _button = nullptr;
  Gtk::TextView* _raw = nullptr;
  std::vector<Gtk::Button*> _values;
  std::vector<Gtk::Label*> _keys;
  sigc::connection _changed, _region;
  // What was last painted: a repaint that changes nothing keeps the widgets.
  int _painted = -1;
};

class MachineDetailSheetPage {
 public:
  // The sheet page of the record: title row and body.
  static Gtk::Widget* build(std::int64_t logId, std::shared_ptr<PcHomeController> controller,
                            std::shared_ptr<MachineDetailViewModel> model = nullptr);
};

}  // namespace quelt

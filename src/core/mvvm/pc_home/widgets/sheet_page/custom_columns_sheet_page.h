#pragma once
// The custom-columns sheet: one chip per optional column of the fleet grid,
// selected while its column is shown. Each change reaches the grid at once
// and is stored; the sheet keeps nothing of its own.

#include <gtkmm.h>

#include <array>
#include <vector>

#include "core/model/custom_columns_model.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"

namespace quelt {

class CustomColumnsSheetPage : public Gtk::Box {
 public:
  struct Chip {
    const char* label;  // a text key, or shown as written when `fixed`
    bool fixed;
    bool CustomColumnsModel::*flag;
  };
  static const std::array<Chip, 25>& chips();

  explicit CustomColumnsSheetPage(std::shared_ptr<PcHomeController> controller);
  ~CustomColumnsSheetPage() override;

  const std::vector<Gtk::ToggleButton*>& chipButtons() const { return _buttons; }

 private:
  void repaint();
  std::shared_ptr<PcHomeController> _controller;
  Gtk::FlowBox _flow;
  std::vector<Gtk::ToggleButton*> _buttons;
  bool _painting = false;
  sigc::connection _region;
};

}  // namespace quelt

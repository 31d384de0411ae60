#pragma once
// The compact machine detail page, pushed over the frame: every stored value
// of one record in map order (a press on a value shows it whole), the
// "刷新" button that reads the machine again, and the raw answer of the last
// read, selectable, in the lower third.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "core/mvvm/home/controllers/machine_detail_controller.h"

namespace quelt {

class CompactAppBar;

class MachineDetailPage : public Gtk::Box {
 public:
  MachineDetailPage(MachineLogModel record, std::shared_ptr<CompactScreen> screen);
  ~MachineDetailPage() override;

  MachineDetailController& controller() const { return *_controller; }
  Gtk::Button& refreshButton() { return *_refresh; }
  Gtk::TextView& rawAnswer() { return *_raw; }
  bool rawAnswerShown() const { return _rawScroller->get_visible(); }
  // The shown lines: the key label and the value button of each.
  struct Line {
    Gtk::Label* key = nullptr;
    Gtk::Label* colon = nullptr;
    Gtk::Button* value = nullptr;
  };
  const std::vector<Line>& lines() const { return _lines; }
  CompactAppBar& appBar() { return *_bar; }

 private:
  void refresh();

  std::shared_ptr<MachineDetailController> _controller;
  std::unique_ptr<CompactAppBar> _bar;
  // Held by the column they are laid out in (which owns its children).
  Gtk::ScrolledWindow* _valuesScroller;
  Gtk::Box* _values;
  std::vector<Line> _lines;
  Gtk::Button* _refresh;
  Gtk::ScrolledWindow* _rawScroller;
  Gtk::TextView* _raw;
  sigc::connection _changed;
};

}  // namespace quelt

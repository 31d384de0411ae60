#pragma once
// The change-IP sheet: the range (and, with "Manually", the mask, gateway
// and name servers) on the left, the machines with their LED order and new
// address on the right, Listen start / Stop and Save below. Everything is
// the fleet controller's change-of-IP session; the form, the table and the
// button row are its regions "change_ip_settings_..." and everything locks
// while the LEDs are being watched.

#include <gtkmm.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

// The body (`ChangeIpWidget`).
class ChangeIpWidget : public Gtk::Box {
 public:
  static constexpr int kFormWidth = 200;
  static constexpr int kBoxHeight = 520;

  explicit ChangeIpWidget(std::shared_ptr<PcHomeController> controller);
  ~ChangeIpWidget() override;

  // ---- parts, for tests
  TextFormWidget& rangeField() { return *_fields[0]; }
  // Mask, gateway, DNS 1, DNS 2.
  TextFormWidget& networkField(int i) { return *_fields[1 + i]; }
  Gtk::CheckButton& manualCheck() { return _manual; }
  Gtk::Grid& table() { return *_table; }
  // A cell's text (row 0 the first machine; columns order, IP, LED, target).
  std::string cellText(int row, int column) const;
  int tableRows() const { return _tableRows; }
  // The listen or stop button, nullptr with fewer than two machines.
  Gtk::Button* listenButton() const { return _listen; }
  Gtk::Spinner* spinner() const { return _spinner; }
  Gtk::Button& saveButton() { return _save; }

 private:
  void repaintInputs();
  void repaintGrid();
  void repaintButtons();

  std::shared_ptr<PcHomeController> _controller;
  std::unique_ptr<TextFormWidget> _fields[5];
  Gtk::CheckButton _manual;
  bool _painting = false;
  Gtk::ScrolledWindow _tableScroll;
  Gtk::Grid* _table = nullptr;
  int _tableRows = 0;
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box _left{Gtk::ORIENTATION_HORIZONTAL, 5};
  Gtk::Button* _listen = nullptr;
  Gtk::Spinner* _spinner = nullptr;
  int _shownButtons = -1;  // 0 none, 1 listen, 2 stop
  Gtk::Button _save;
  std::vector<sigc::connection> _connections;
};

class ChangeIpSheetPage {
 public:
  static Gtk::Widget* build(std::shared_ptr<PcHomeController> controller);
};

}  // namespace quelt

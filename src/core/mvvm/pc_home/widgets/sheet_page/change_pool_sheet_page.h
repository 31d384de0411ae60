#pragma once
// The change-pool sheet: one card per pool preset of the places service
// (the chosen one filled, outlined and ticked), how the worker name is
// formed, the device login the pool command carries, and Save. Its inputs
// live in the fleet controller; the card list is the controller's region
// "change_pool_sheet_page" and follows the preset list too.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/model/pool_model.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class ChangePoolSheetPage : public Gtk::Box {
 public:
  explicit ChangePoolSheetPage(std::shared_ptr<PcHomeController> controller);
  ~ChangePoolSheetPage() override;

  static Gtk::Widget* build(std::shared_ptr<PcHomeController> controller) {
    return new ChangePoolSheetPage(std::move(controller));
  }

  // The tooltip of a card's pool row: "Pool N: " lines of the addresses
  // that are there.
  static std::string poolTooltip(const PoolModel& preset);

  // ---- parts, for tests
  const std::vector<Gtk::Button*>& cards() const { return _cards; }
  // The card's check icon, nullptr on a card not chosen.
  Gtk::Widget* cardCheck(std::size_t i) const { return i < _checks.size() ? _checks[i] : nullptr; }
  Gtk::Widget* poolRow(std::size_t i) const { return i < _poolRows.size() ? _poolRows[i] : nullptr; }
  Gtk::Widget* emptyState() const { return _empty; }
  Gtk::RadioButton& workerFormat1() { return _format1; }
  Gtk::RadioButton& workerFormat2() { return _format2; }
  Gtk::Button& accountToggle() { return _chevron; }
  Gtk::Image& accountChevron() { return _chevronIcon; }
  Gtk::Box& accountFields() { return _loginRow; }
  TextFormWidget& usernameField() { return *_username; }
  TextFormWidget& passwordField() { return *_password; }
  Gtk::Button& saveButton() { return _save; }

 private:
  void repaintCards();
  void showWorkType(int type);
  void showAccount(bool shown);

  std::shared_ptr<PcHomeController> _controller;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _cardList{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<Gtk::Button*> _cards;
  std::vector<Gtk::Widget*> _checks, _poolRows;
  Gtk::Widget* _empty = nullptr;

  Gtk::Box _actions{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _formatLabel;
  Gtk::RadioButton _format1, _format2;
  Gtk::Label _accountLabel;
  Gtk::Button _chevron;
  Gtk::Image _chevronIcon;
  Gtk::Box _loginRow{Gtk::ORIENTATION_HORIZONTAL, 16};
  std::unique_ptr<TextFormWidget> _username, _password;
  Gtk::Button _save;
  bool _showing = false;
  std::vector<sigc::connection> _connections;
};

}  // namespace quelt

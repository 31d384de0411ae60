#pragma once
// The grid filter dialog behind the fleet page's filter button: nine groups
// of option chips with their counts. The operator edits the controller's
// draft; nothing reaches the grid before Apply. Clear commits an empty
// filter and stays open; the close button and the barrier discard the draft.

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/platform/task.h"
#include "core/shell/layer_stack.h"

namespace quelt {

class GridFilterSheetPage {
 public:
  struct Group {
    const char* title;  // a text key, or shown as written when `fixedTitle`
    bool fixedTitle;
    const char* listKey;
    MachineGridFilterModel::List MachineGridFilterModel::*draft;
    bool lookUpOptions;
  };
  static const std::vector<Group>& groups();

  // Copies the active filter into the draft, loads the options and, while
  // the opener is still shown, opens the dialog; completes when it closes.
  static Task<void> show(Gtk::Widget& opener, std::shared_ptr<bool> openerAlive);

  // One group's chips (nullptr for a group without options).
  static Gtk::Widget* chipGroup(const std::map<std::string, std::int64_t>& counts,
                                std::function<void(const std::string& option, bool selected)> onToggle,
                                const std::vector<std::string>& options, const std::vector<std::string>& chosen,
                                const std::string& title, bool lookUpOptions = true);
  static std::string chipLabel(const std::string& option, const std::map<std::string, std::int64_t>& counts,
                               bool lookUp);
};

// The dialog's body (`_GridFilterSheetDialog`): header, the groups, footer.
class GridFilterSheetDialog : public Gtk::Box {
 public:
  static constexpr int kWidth = 560;
  GridFilterSheetDialog(std::shared_ptr<PcHomeController> controller, std::function<void()> close);
  ~GridFilterSheetDialog() override;

  void repaint();
  Gtk::Button& closeButton() { return _close; }
  Gtk::Button& clearButton() { return _clear; }
  Gtk::Button& applyButton() { return _apply; }
  Gtk::Box& body() { return _body; }
  // The chips by group list key and option.
  Gtk::ToggleButton* chip(const std::string& listKey, const std::string& option) const;
  bool showsNoOptions() const { return _none != nullptr; }
  std::vector<std::string> shownGroups() const;

 private:
  void build();
  std::shared_ptr<PcHomeController> _controller;
  std::function<void()> _onClose;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  Gtk::Button _close, _clear, _apply;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 12};
  std::map<std::pair<std::string, std::string>, Gtk::ToggleButton*> _chips;
  std::vector<std::string> _groupsShown;
  Gtk::Widget* _none = nullptr;
};

}  // namespace quelt

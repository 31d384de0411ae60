#pragma once
// The desktop settings page: the category list beside the tab view of the
// seven tabs. It binds to the registered settings controller, or registers
// one for as long as it lives; a tab is built when it is first shown.

#include <gtkmm.h>

#include <array>
#include <memory>
#include <vector>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"

namespace quelt {

class PcSettingPageScreen;
class SettingTab;

class PcSettingPage : public Gtk::Box {
 public:
  static constexpr int kCategoryListWidth = 170;
  static constexpr int kTabCount = 7;

  PcSettingPage();
  ~PcSettingPage() override;

  PcSettingController& controller() const { return *_controller; }
  const std::shared_ptr<PcSettingController>& controllerPtr() const { return _controller.get(); }
  Gtk::ListBox& categoryList() { return _nav; }
  Gtk::ListBoxRow* categoryRow(int index) const { return _navRows[index]; }
  Gtk::Stack& tabView() { return _tabs; }
  // The tab of that index, nullptr until it was first shown.
  SettingTab* tab(int index) const { return _built[index]; }

 private:
  void refreshNav();
  void refreshPage();
  void showTab(int index);

  ControllerScope<PcSettingController> _controller;
  std::shared_ptr<PcSettingPageScreen> _screen;
  Gtk::Box _navPanel{Gtk::ORIENTATION_VERTICAL};
  Gtk::ListBox _nav;
  std::array<Gtk::ListBoxRow*, kTabCount> _navRows{};
  Gtk::Stack _tabs;
  std::array<Gtk::Box*, kTabCount> _slots{};
  std::array<SettingTab*, kTabCount> _built{};
  std::vector<sigc::connection> _regions;
};

}  // namespace quelt

#pragma once
// The compact frame: the home, report and settings pages in a page view that
// only the bottom bar moves (no swiping), each page built when first shown
// and then kept alive. The bar shows while the frame is portrait (taller than
// wide); in landscape there is no bar and no other way to change the page.
// Its state is the registered MainViewModel, which outlives the frame.

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/main/controllers/main_view_model.h"

namespace quelt {

class GtkCompactScreen;
class KeepAliveWrapper;

class BottomNavigator : public Gtk::Box {
 public:
  using PageBuilder = std::function<Gtk::Widget*()>;
  // The three pages; by default HomePage, ReportPage and SettingPage.
  explicit BottomNavigator(std::array<PageBuilder, 3> pages = {});
  ~BottomNavigator() override;

  MainViewModel& viewModel() const { return *_vm; }
  Gtk::Stack& pageView() { return _pages; }
  // The page of that index, nullptr until it was first shown.
  Gtk::Widget* page(int index) const { return _built[index]; }
  Gtk::ToggleButton& destinationButton(int index) { return *_buttons[index]; }
  Gtk::Box& navigationBar() { return _bar; }
  // The screen the compact view models talk to while the frame lives.
  const std::shared_ptr<GtkCompactScreen>& screen() const { return _screen; }

 private:
  void showPage(int index);
  void refresh();
  void followOrientation();

  ControllerScope<MainViewModel> _vm;
  std::shared_ptr<GtkCompactScreen> _screen;
  std::array<PageBuilder, 3> _builders;
  std::array<Gtk::Widget*, 3> _built{nullptr, nullptr, nullptr};
  Gtk::Stack _pages;
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL};
  std::array<Gtk::ToggleButton*, 3> _buttons{};
  std::array<Gtk::Image*, 3> _icons{};
  bool _syncing = false;
  sigc::connection _index, _jumps, _orientation, _orientationIdle;
};

}  // namespace quelt

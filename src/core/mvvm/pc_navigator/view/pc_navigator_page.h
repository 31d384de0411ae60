#pragma once
// The desktop frame: a navigation rail (the fleet and settings destinations,
// then the shop and help buttons) beside a page view that keeps both pages
// alive and shows one. It binds to the registered PcNavigatorController, or
// registers one for as long as it lives.

#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>

#include "core/mvvm/binding/controller_scope.h"
#include "core/mvvm/pc_navigator/controller/pc_navigator_controller.h"

namespace quelt {

class PcNavigatorPage : public Gtk::Box {
 public:
  // Builds one page of the page view; the frame takes the widget.
  using PageBuilder = std::function<Gtk::Widget*()>;
  static constexpr int kRailMinWidth = 90;

  // The fleet page and the settings page; by default those of the route table.
  explicit PcNavigatorPage(PageBuilder fleetPage = {}, PageBuilder settingsPage = {});
  ~PcNavigatorPage() override;

  PcNavigatorController& controller() const { return *_controller; }
  Gtk::Stack& pageView() { return _pages; }
  // The page of that index, nullptr until it was first shown.
  Gtk::Widget* page(int index) const { return _built[index]; }
  Gtk::ToggleButton& destinationButton(int index) { return *_destinations[index].button; }
  Gtk::Button& shopButton() { return _shop; }
  Gtk::Button& helpButton() { return _help; }

 private:
  class Screen;
  struct Destination {
    Gtk::ToggleButton* button = nullptr;
    Gtk::Image* icon = nullptr;
  };

  void refresh();
  void showPage(int index);

  ControllerScope<PcNavigatorController> _controller;
  std::shared_ptr<Screen> _screen;
  std::array<PageBuilder, 2> _builders;
  std::array<Gtk::Widget*, 2> _built{nullptr, nullptr};

  Gtk::Box _railPanel{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _rail{Gtk::ORIENTATION_VERTICAL};
  std::array<Destination, 2> _destinations;
  Gtk::Separator _trailingDivider{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _shop, _help;
  Gtk::Separator _verticalDivider{Gtk::ORIENTATION_VERTICAL};
  Gtk::Stack _pages;
  bool _syncing = false;
  sigc::connection _region, _jumps;
};

}  // namespace quelt

#pragma once
// The two choosers at the left of the pager row: the place chip, which names
// the current place and switches to another, and the IP-range chip, which
// turns the current place's segments on and off for the next scan. Both read
// the places service, which must be registered.

#include <gtkmm.h>

#include "core/mvvm/pc_home/widgets/chip_dropdown_panel.h"

namespace quelt {

class PlaceSelectorChip : public ChipDropdownPanel {
 public:
  PlaceSelectorChip();
  ~PlaceSelectorChip() override;
  Gtk::Label& text() { return _text; }
  // The chip's text for the current place.
  static std::string chipText();

 private:
  Gtk::Widget* buildPanel(std::function<void()> close);
  void repaint();
  Gtk::Label _text;
  sigc::connection _watch, _language;
};

class SegmentSelectorChip : public ChipDropdownPanel {
 public:
  SegmentSelectorChip();
  Gtk::Label& text() { return _text; }

 private:
  Gtk::Widget* buildPanel(std::function<void()> refresh);
  Gtk::Label _text;
};

}  // namespace quelt

#pragma once
// The title bar of the compact pages: a back button on the pages pushed over
// the frame (it pops the page it sits in, as Escape does), the title, and the
// page's actions at the right end.

#include <gtkmm.h>

#include <string>

namespace quelt {

class CompactAppBar : public Gtk::Box {
 public:
  // The title is a key of the text tables unless `literal` (an IP, a name).
  CompactAppBar(const std::string& title, bool withBack, bool literal = false, double titleSize = 18);

  void setTitle(const std::string& text);
  Gtk::Label& title() { return _title; }
  Gtk::Button* backButton() { return _back.get(); }
  // Packs an action at the right end, after the ones added before it.
  void addAction(Gtk::Widget& action);
  // An icon button with its tooltip (which is also its accessible name).
  Gtk::Button& addIconAction(const std::string& icon, const std::string& tooltipKey);

 private:
  std::unique_ptr<Gtk::Button> _back;
  Gtk::Label _title;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 4};
};

// Sets a label's font size in pixels (bold when asked), whatever the
// desktop's text scale.
void setLabelPixelSize(Gtk::Label& label, double px, bool bold = false);

// Makes Escape inside the pushed page pop it, like its back button.
void popOnEscape(Gtk::Widget& page);

// The compact pages' style sheet (installed once).
void ensureCompactStyle();

}  // namespace quelt

#pragma once
// The fleet page's search box: a 350 x 40 field with its hint, a clear icon
// at its end while it holds text, and the "搜索" button beside it. The text
// lives in the controller's holder: every edit is written there and the
// field follows the holder back (a scan empties it).

#include <gtkmm.h>

#include <functional>
#include <string>

#include "core/platform/observable.h"

namespace quelt {

class PcSearchWidget : public Gtk::Box {
 public:
  static constexpr int kWidth = 350;
  static constexpr int kHeight = 40;

  // `onSubmitted` gets the text of Enter and of the button, "" from the clear icon.
  PcSearchWidget(Observable<std::string>& text, std::function<void(const std::string&)> onSubmitted);
  ~PcSearchWidget() override;

  Gtk::Entry& entry() { return _entry; }
  Gtk::Button& searchButton() { return _button; }
  bool showsClearIcon() const;
  // What the clear icon does (also for tests and the keyboard: Escape).
  void clear();

 private:
  void follow(const std::string& text);
  void showClearIcon();

  Observable<std::string>& _text;
  std::function<void(const std::string&)> _onSubmitted;
  Gtk::Entry _entry;
  Gtk::Button _button;
  bool _syncing = false;
  sigc::connection _watch;
};

}  // namespace quelt

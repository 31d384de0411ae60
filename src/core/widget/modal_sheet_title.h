#pragma once
// The header parts of a modal page: its title, and the round close button
// that closes the page it sits in (by the page's handle, whatever lies above
// it) unless the caller gives a handler of its own.

#include <gtkmm.h>

#include <functional>
#include <string>

namespace quelt {

class ModalSheetTitle : public Gtk::Label {
 public:
  explicit ModalSheetTitle(const std::string& title);
};

// A round 40 x 40 button with a black icon of 24, flat in every state.
class CircularElevatedButton : public Gtk::Button {
 public:
  CircularElevatedButton(const std::string& iconName, std::function<void()> onPressed);

 protected:
  void on_clicked() override;

 private:
  std::function<void()> _onPressed;
};

class ModalSheetCloseButton : public Gtk::Box {
 public:
  // The toolkit's label of a close button.
  static constexpr const char* kCloseLabel = "Close";

  explicit ModalSheetCloseButton(std::function<void()> onPressed = nullptr);
  CircularElevatedButton& button() { return _button; }

 private:
  void pressed();
  std::function<void()> _onPressed;
  CircularElevatedButton _button;
};

}  // namespace quelt

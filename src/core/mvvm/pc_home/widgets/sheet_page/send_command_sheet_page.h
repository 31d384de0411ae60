#pragma once
// The free-text command sheet: a command typed once goes to every selected
// machine, and each machine's reply shows under its IP. The command, the
// read-only target line and the replies live in the fleet controller; the
// body is its region "send_command_sheet". A bar runs under the top edge
// while a batch started here is under way; Send stays enabled meanwhile.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class SendCommandSheetPage : public Gtk::Box {
 public:
  explicit SendCommandSheetPage(std::shared_ptr<PcHomeController> controller);
  ~SendCommandSheetPage() override;

  static Gtk::Widget* build(std::shared_ptr<PcHomeController> controller) {
    return new SendCommandSheetPage(std::move(controller));
  }

  // ---- parts, for tests
  Gtk::ProgressBar& busyBar() { return _busyBar; }
  TextFormWidget& commandField() { return *_command; }
  TextFormWidget& sendToField() { return *_sendTo; }
  Gtk::Button& sendButton() { return _send; }
  Gtk::TextView& replies() { return _replies; }
  // The replies as shown: IP line, reply line, per entry.
  std::string repliesText() const;

 private:
  void repaint();
  void paintReplies();
  void showBusy(bool busy);

  std::shared_ptr<PcHomeController> _controller;
  Gtk::ProgressBar _busyBar;
  sigc::connection _pulse;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL};
  TextHolder _sendToText;
  std::unique_ptr<TextFormWidget> _command, _sendTo;
  Gtk::Button _send;
  Gtk::Label _heading;
  Gtk::TextView _replies;
  Glib::RefPtr<Gtk::TextTag> _ipTag, _replyTag;
  // What the reply view shows: entries and the language they were looked up in.
  std::vector<std::pair<std::string, std::string>> _painted;
  std::string _paintedLanguage;
  std::vector<sigc::connection> _connections;
};

}  // namespace quelt

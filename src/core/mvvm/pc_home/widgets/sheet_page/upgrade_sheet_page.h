#pragma once
// The upgrade sheet: the firmware file (picked, or dropped on the dashed
// area), the target line and Upgrade, then while and after a run the note,
// "done of total", the bar (moving without a value until the first report),
// the three counters, the warning when machines never reported, and one
// status line per machine. Everything it shows is the fleet controller's
// upgrade session; the parts are the controller's regions "upgrade_..."
// and repaint in place, so a thousand machines reporting often stay cheap.

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/pc_home/widgets/upgrade_drop_area.h"
#include "core/widget/text_form_widget.h"
#include "core/widget/text_widget.h"

namespace quelt {

// The body (`UpgradeWidget`).
class UpgradeWidget : public Gtk::Box {
 public:
  explicit UpgradeWidget(std::shared_ptr<PcHomeController> controller);
  ~UpgradeWidget() override;

  // ---- parts, for tests
  UpgradeDropArea& dropArea() { return _drop; }
  // The "上传或拖拽" button, nullptr while a file is chosen.
  Gtk::Button* uploadButton() const { return _upload; }
  Gtk::Button* removeButton() const { return _remove; }
  Gtk::Label* fileName() const { return _fileName; }
  TextFormWidget& sendToField() { return *_sendTo; }
  Gtk::Button& upgradeButton() { return _upgrade; }
  Gtk::Box& progressArea() { return _progress; }
  Gtk::Label& note() { return _note; }
  Gtk::Label& doneText() { return _doneText; }
  Gtk::ProgressBar& bar() { return _bar; }
  bool barPulsing() const { return _pulse.connected(); }
  Gtk::Box& counters() { return _counters; }
  Gtk::Label& counter(int i) { return *_counterText[i]; }  // success, failed, upgrading
  Gtk::Label& warning() { return _warning; }
  Gtk::Box& statusArea() { return _statusArea; }
  Gtk::TreeView& statusList() { return _statusList; }
  // A status line as shown: "ip: status".
  std::string statusLine(std::size_t i) const;

 private:
  void repaintFile();
  void repaintSendTo();
  void repaintProgress();
  void repaintStatuses();

  std::shared_ptr<PcHomeController> _controller;
  TextWidget _description;
  UpgradeDropArea _drop;
  Gtk::Button* _upload = nullptr;
  Gtk::Button* _remove = nullptr;
  Gtk::Label* _fileName = nullptr;
  std::string _shownFile = "\x01";  // nothing painted yet

  TextHolder _sendToText;
  std::unique_ptr<TextFormWidget> _sendTo;
  Gtk::Button _upgrade;

  Gtk::Box _progress{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _note, _doneText, _warning;
  Gtk::ProgressBar _bar;
  sigc::connection _pulse;
  Gtk::Box _counters{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label* _counterText[3] = {nullptr, nullptr, nullptr};

  Gtk::Box _statusArea{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow _statusScroll;
  struct StatusColumns : Gtk::TreeModelColumnRecord {
    Gtk::TreeModelColumn<Glib::ustring> ip, text;
    Gtk::TreeModelColumn<Glib::RefPtr<Gdk::Pixbuf>> icon;
    Gtk::TreeModelColumn<Gdk::RGBA> color;
    StatusColumns() {
      add(ip);
      add(icon);
      add(text);
      add(color);
    }
  } _columns;
  Glib::RefPtr<Gtk::ListStore> _statusStore;
  Gtk::TreeView _statusList;
  // What each shown line holds, by position: (ip, status key).
  std::vector<std::pair<std::string, std::string>> _shownStatuses;
  // The three status icons in their colours, made for the theme in effect.
  Glib::RefPtr<Gdk::Pixbuf> _icons[3];
  std::string _shownLanguage;
  bool _shownDark = false;

  std::vector<sigc::connection> _connections;
};

class UpgradeSheetPage {
 public:
  static Gtk::Widget* build(std::shared_ptr<PcHomeController> controller);
};

}  // namespace quelt

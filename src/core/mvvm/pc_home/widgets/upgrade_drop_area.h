#pragma once
// The upgrade sheet's file area: a box with a dashed rounded border drawn
// in the theme's primary colour, faded to 30 % while files are dragged over
// it, that takes files dropped from the desktop (text/uri-list). Only the
// first dropped file counts; what it holds (a button or the file's name) is
// the caller's.

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelt {

class UpgradeDropArea : public Gtk::Overlay {
 public:
  static constexpr double kRadius = 12;
  static constexpr double kStroke = 2;
  static constexpr double kDash = 8;
  static constexpr double kGap = 4;
  static constexpr int kHeight = 100;

  // Gets the dropped file's local path and its name (after the last "/").
  using OnDrop = std::function<void(const std::string& path, const std::string& name)>;
  explicit UpgradeDropArea(OnDrop onDrop);

  // What sits centred in the box; replaces what was there.
  void setContent(Gtk::Widget* content);
  bool dragging() const { return _dragging; }

  // The first local file of a text/uri-list text, none when it holds none.
  static std::optional<std::pair<std::string, std::string>> firstFile(const std::vector<std::string>& uris);

  // ---- the drag, as the toolkit reports it (also for tests)
  void dragEntered();
  void dragLeft();
  void dropped(const std::vector<std::string>& uris);

 private:
  bool drawBorder(const Cairo::RefPtr<Cairo::Context>& cr);

  OnDrop _onDrop;
  Gtk::DrawingArea _border;
  Gtk::Box _holder;
  Gtk::Widget* _content = nullptr;
  bool _dragging = false;
};

}  // namespace quelt

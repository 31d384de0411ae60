/*
 * Stacks a centred content box on a drawing area that paints the dashed border, and accepts files
 * dragged onto the whole. Drag motion and leaving only switch a flag and redraw the border. A drop
 * ends the drag state, picks one local file from the URI list and passes its path and name to the
 * callback given at construction.
 */
#include "core/mvvm/pc_home/widgets/upgrade_drop_area.h"

#include <cmath>

#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"

namespace quelt {

UpgradeDropArea::UpgradeDropArea(OnDrop onDrop) : _onDrop(std::move(onDrop)) {
  set_size_request(-1, kHeight);
  set_hexpand(true);
  _border.signal_draw().connect(sigc::mem_fun(*this, &UpgradeDropArea::drawBorder));
  add(_border);
  _holder.set_halign(Gtk::ALIGN_CENTER);
  _holder.set_valign(Gtk::ALIGN_CENTER);
  add_overlay(_holder);

  std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list", Gtk::TargetFlags(0), 0)};
  // The fade is the highlight: the toolkit draws no frame of its own.
  drag_dest_set(targets, Gtk::DEST_DEFAULT_MOTION | Gtk::DEST_DEFAULT_DROP, Gdk::ACTION_COPY);
  // Motion is reported again and again while the pointer moves; the flag limits the redraw to the
  // first report.
  signal_drag_motion().connect([this](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
    if (!_dragging) dragEntered();
    return false;
  });
  signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) { dragLeft(); });
  // With the default drop handling set above, the toolkit requests the data itself when files are
  // released, and they arrive here.
  signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                             const Gtk::SelectionData& data, guint, guint time) {
    std::vector<std::string> uris;
    for (const auto& u : data.get_uris()) uris.push_back(u);
    dropped(uris);
    context->drag_finish(true, false, time);
  });
}

// Taking a managed widget out of the holder destroys it, so pointers to the old content are
// invalid afterwards. Null leaves the area empty. The new content is shown here because it may
// arrive after the window's own show_all().
void UpgradeDropArea::setContent(Gtk::Widget* content) {
  if (_content) _holder.remove(*_content);
  _content = content;
  if (_content) {
    _holder.pack_start(*_content, Gtk::PACK_SHRINK);
    _content->show_all();
  }
  _holder.show();
}

std::optional<std::pair<std::string, std::string>> UpgradeDropArea::firstFile(const std::vector<std::string>& uris) {
  for (const auto& uri : uris) {
    if (uri.empty() || uri[0] == '#') continue;  // comments of the list
    std::string path;
    try {
      path = Glib::filename_from_uri(uri);
    } catch (const Glib::Error&) {
      // Not a local file: the first entry decides, further ones are ignored.
      return std::nullopt;
    }
    const auto slash = path.find_last_of('/');
    return std::make_pair(path, slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return std::nullopt;
}

void UpgradeDropArea::dragEntered() {
  _dragging = true;
  _border.queue_draw();
}

void UpgradeDropArea::dragLeft() {
  _dragging = false;
  _border.queue_draw();
}

void UpgradeDropArea::dropped(const std::vector<std::string>& uris) {
  // Clears the fade itself, so the result does not depend on a leave event having come first.
  dragLeft();
  auto file = firstFile(uris);
  if (file && _onDrop) _onDrop(file->first, file->second);
}

bool UpgradeDropArea::drawBorder(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = _border.get_allocated_width();
  const double h = _border.get_allocated_height();
  // A stroke is centred on its path. Moving the path in by half the width, 1 here, keeps the outer
  // half from being clipped.
  const double inset = kStroke / 2;
  // The radius shrinks for small areas so that opposite corners cannot overlap: a height of 100
  // keeps 12, a height of 20 gives 20 / 2 - 1 = 9.
  const double r = std::min(kRadius, std::min(w, h) / 2 - inset);
  const double x0 = inset, y0 = inset, x1 = w - inset, y1 = h - inset;
  cr->begin_new_sub_path();
  // The corners run clockwise from the top right, and cairo joins each arc to the next with a
  // straight line, which forms the sides.
  cr->arc(x1 - r, y0 + r, r, -M_PI / 2, 0);
  cr->arc(x1 - r, y1 - r, r, 0, M_PI / 2);
  cr->arc(x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cr->arc(x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
  const Gdk::RGBA primary = themeColor(*this, "quelt_primary");
  cr->set_source_rgba(primary.get_red(), primary.get_green(), primary.get_blue(),
                      primary.get_alpha() * (_dragging ? 0.3 : 1.0));
  cr->set_line_width(kStroke);
  cr->set_dash(std::vector<double>{kDash, kGap}, 0);
  cr->stroke();
  return true;
}

}  // namespace quelt

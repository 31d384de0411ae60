/*
 * Implements windowless GTK containers for one child and for a line of children. The single-child
 * box passes measuring and allocation through to its child; its variants replace a fixed side or
 * paint around the child. FlexLine measures its visible children along and across its direction,
 * then divides the allocated length by flex factors and places any remainder by the main
 * alignment. The containers keep their own child pointers, so adding, removing and walking
 * children must stay in step with GTK's parent links.
 */
#include "core/extensions/layout_boxes.h"

#include <algorithm>
#include <cmath>

namespace quelt {
namespace {

// setFlex() and flexOf() must use the same key; the factor lives on the child as GObject data, not
// in the line.
constexpr const char* kFlexKey = "quelt-flex";

void roundedPath(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, const CornerRadii& r) {
  // A radius is held to half the shorter side so that neighbouring arcs cannot overlap: 30 in a
  // box of 100 by 40 becomes 20.
  auto clampR = [&](double v) { return std::clamp(v, 0.0, std::min(w, h) / 2); };
  const double tl = clampR(r.topLeft), tr = clampR(r.topRight), br = clampR(r.bottomRight), bl = clampR(r.bottomLeft);
  cr->begin_new_sub_path();
  cr->move_to(tl, 0);
  cr->line_to(w - tr, 0);
  // The path runs clockwise from the top edge. Cairo's y axis points down, so angles grow
  // clockwise and -90 degrees is the top of the circle. A zero radius needs no arc, since the two
  // lines already meet in the corner.
  if (tr > 0) cr->arc(w - tr, tr, tr, -M_PI / 2, 0);
  cr->line_to(w, h - br);
  if (br > 0) cr->arc(w - br, h - br, br, 0, M_PI / 2);
  cr->line_to(bl, h);
  if (bl > 0) cr->arc(bl, h - bl, bl, M_PI / 2, M_PI);
  cr->line_to(0, tl);
  if (tl > 0) cr->arc(tl, tl, tl, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

// ---------------------------------------------------------------------------

SingleChildBox::SingleChildBox() { set_has_window(false); }

SingleChildBox::~SingleChildBox() {
  // The child is detached only while the underlying C object is still a widget.
  if (_child && GTK_IS_WIDGET(gobj())) _child->unparent();
}

// Tells GTK which type may still be added: none once the place is taken.
GType SingleChildBox::child_type_vfunc() const { return _child ? G_TYPE_NONE : Gtk::Widget::get_type(); }

void SingleChildBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // GTK reaches the child through this walk, for drawing and destruction among others, so a child
  // missing here would not be drawn.
  if (_child) callback(_child->gobj(), data);
}

void SingleChildBox::on_add(Gtk::Widget* child) {
  // A second child is ignored without an error and gets no parent; the first has to be removed
  // before another can be added.
  if (_child || !child) return;
  _child = child;
  _child->set_parent(*this);
}

void SingleChildBox::on_remove(Gtk::Widget* child) {
  if (!child || child != _child) return;
  // Read before unparent(), which drops the parent's reference and may free the child.
  const bool visible = _child->get_visible();
  _child->unparent();
  _child = nullptr;
  if (visible) queue_resize();
}

Gtk::SizeRequestMode SingleChildBox::get_request_mode_vfunc() const {
  // Passing on the child's mode keeps height-for-width children, such as wrapping labels, working
  // inside the box.
  return _child ? _child->get_request_mode() : Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void SingleChildBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  // A hidden child takes no room, so the box then reports zero.
  if (_child && _child->get_visible()) _child->get_preferred_width(minimum, natural);
}
void SingleChildBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (_child && _child->get_visible()) _child->get_preferred_height(minimum, natural);
}
void SingleChildBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (_child && _child->get_visible()) _child->get_preferred_height_for_width(width, minimum, natural);
}
void SingleChildBox::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (_child && _child->get_visible()) _child->get_preferred_width_for_height(height, minimum, natural);
}

void SingleChildBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (!_child || !_child->get_visible()) return;
  // Never below what the child needs: a child larger than the box overflows
  // it rather than being squeezed.
  int minW = 0, natW = 0;
  _child->get_preferred_width(minW, natW);
  Gtk::Allocation a = allocation;
  a.set_width(std::max(a.get_width(), minW));
  int minH = 0, natH = 0;
  // The height is asked for the width actually given, after any widening. In a box 50 wide, a
  // child with a minimum of 80 is measured and allocated at 80.
  _child->get_preferred_height_for_width(a.get_width(), minH, natH);
  a.set_height(std::max(a.get_height(), minH));
  _child->size_allocate(a);
}

// ---------------------------------------------------------------------------

SizedBox::SizedBox(std::optional<int> width, std::optional<int> height) : _width(width), _height(height) {}

void SizedBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // The fixed side is reported as both minimum and natural, whatever the child needs. A larger
  // child therefore does not widen the box and overflows it at allocation.
  if (_width) {
    minimum = natural = *_width;
    return;
  }
  SingleChildBox::get_preferred_width_vfunc(minimum, natural);
}
void SizedBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  if (_height) {
    minimum = natural = *_height;
    return;
  }
  SingleChildBox::get_preferred_height_vfunc(minimum, natural);
}
void SizedBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  // A fixed height holds for any width; otherwise the child decides for the width offered.
  if (_height) {
    minimum = natural = *_height;
    return;
  }
  SingleChildBox::get_preferred_height_for_width_vfunc(width, minimum, natural);
}
void SizedBox::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  if (_width) {
    minimum = natural = *_width;
    return;
  }
  SingleChildBox::get_preferred_width_for_height_vfunc(height, minimum, natural);
}

// ---------------------------------------------------------------------------

bool DecoratedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // Painting goes from back to front: background, child, border. The border thus stays visible
  // over a child that fills the box.
  if (color) {
    roundedPath(cr, w, h, radii);
    Gdk::Cairo::set_source_rgba(cr, *color);
    cr->fill();
  }
  // Saving and restoring confines the clip to the child, so the border is not cut by it.
  cr->save();
  if (clip) {
    roundedPath(cr, w, h, radii);
    cr->clip();
  }
  Gtk::Container::on_draw(cr);
  cr->restore();
  if (border && border->width > 0) {
    // Cairo strokes half the width on each side of the path, so the path moves inwards by that
    // half. A width of 2 with radius 8 draws at inset 1 with radius 7, and the stroke's outer edge
    // meets the box's edge.
    const double inset = border->width / 2;
    cr->save();
    cr->translate(inset, inset);
    CornerRadii r = radii;
    for (double* v : {&r.topLeft, &r.topRight, &r.bottomRight, &r.bottomLeft}) *v = std::max(0.0, *v - inset);
    roundedPath(cr, w - border->width, h - border->width, r);
    Gdk::Cairo::set_source_rgba(cr, border->color);
    cr->set_line_width(border->width);
    cr->stroke();
    cr->restore();
  }
  // False lets GTK go on to other draw handlers.
  return false;
}

// ---------------------------------------------------------------------------

FlexLine::FlexLine(Gtk::Orientation orientation, MainAxisAlignment main, CrossAxisAlignment cross, MainAxisSize size)
    : _orientation(orientation), _main(main), _cross(cross), _size(size) {
  set_has_window(false);
  get_style_context()->add_class(horizontal() ? "flex-row" : "flex-column");
  // A line of size max asks its parent for spare room along its own direction; any other size
  // leaves the expand flag alone.
  if (size == MainAxisSize::max) {
    if (horizontal())
      set_hexpand(true);
    else
      set_vexpand(true);
  }
}

FlexLine::~FlexLine() {
  if (!GTK_IS_WIDGET(gobj())) return;
  // Loops over a copy, so a change to _children during unparent() cannot upset the iteration.
  for (Gtk::Widget* c : std::vector<Gtk::Widget*>(_children)) c->unparent();
  _children.clear();
}

void FlexLine::append(Gtk::Widget& child) { add(child); }

int FlexLine::flexOf(const Gtk::Widget& w) {
  // A widget that was never given a factor has no data, which reads as 0: not flexible.
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(const_cast<GtkWidget*>(w.gobj())), kFlexKey));
}

void FlexLine::setFlex(Gtk::Widget& w, int flex) {
  // Negative factors become 0. No resize is queued here, so a change shows at the next allocation.
  g_object_set_data(G_OBJECT(w.gobj()), kFlexKey, GINT_TO_POINTER(std::max(0, flex)));
}

GType FlexLine::child_type_vfunc() const { return Gtk::Widget::get_type(); }

void FlexLine::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove the child, as destruction does, and on_remove() then erases from
  // _children; the copy keeps this loop valid.
  for (Gtk::Widget* c : std::vector<Gtk::Widget*>(_children)) callback(c->gobj(), data);
}

void FlexLine::on_add(Gtk::Widget* child) {
  if (!child) return;
  _children.push_back(child);
  child->set_parent(*this);
}

void FlexLine::on_remove(Gtk::Widget* child) {
  auto it = std::find(_children.begin(), _children.end(), child);
  if (it == _children.end()) return;
  // Erased before unparent(), while the pointer is known to be good, so the list does not hold a
  // child that may have been freed.
  _children.erase(it);
  child->unparent();
  queue_resize();
}

// The line requests its size without regard to the other dimension, which is why the for-width and
// for-height variants below ignore their argument.
Gtk::SizeRequestMode FlexLine::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

// Sizes add up along the line: children of 30/50 and 20/40 (minimum/natural) give 50/90. Flexible
// children count too, and hidden ones do not.
void FlexLine::measureMain(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (Gtk::Widget* c : _children) {
    if (!c->get_visible()) continue;
    int mn = 0, nt = 0;
    if (horizontal())
      c->get_preferred_width(mn, nt);
    else
      c->get_preferred_height(mn, nt);
    minimum += mn;
    natural += nt;
  }
}

// Across the line the largest child decides, separately for minimum and natural.
void FlexLine::measureCross(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (Gtk::Widget* c : _children) {
    if (!c->get_visible()) continue;
    int mn = 0, nt = 0;
    if (horizontal())
      c->get_preferred_height(mn, nt);
    else
      c->get_preferred_width(mn, nt);
    minimum = std::max(minimum, mn);
    natural = std::max(natural, nt);
  }
}

void FlexLine::get_preferred_width_vfunc(int& minimum, int& natural) const {
  horizontal() ? measureMain(minimum, natural) : measureCross(minimum, natural);
}
void FlexLine::get_preferred_height_vfunc(int& minimum, int& natural) const {
  horizontal() ? measureCross(minimum, natural) : measureMain(minimum, natural);
}
void FlexLine::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}
void FlexLine::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void FlexLine::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  std::vector<Gtk::Widget*> shown;
  for (Gtk::Widget* c : _children)
    if (c->get_visible()) shown.push_back(c);
  const int mainSize = horizontal() ? allocation.get_width() : allocation.get_height();
  const int crossSize = horizontal() ? allocation.get_height() : allocation.get_width();

  struct Item {
    int minMain = 0, natMain = 0, size = 0, flex = 0;
  };
  std::vector<Item> items(shown.size());
  int used = 0, totalFlex = 0, flexMin = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    Item& it = items[i];
    if (horizontal())
      shown[i]->get_preferred_width(it.minMain, it.natMain);
    else
      shown[i]->get_preferred_height(it.minMain, it.natMain);
    it.flex = flexOf(*shown[i]);
    // A flexible child reserves only its minimum for now; its size comes from the share computed
    // below, and its natural size plays no part.
    if (it.flex > 0) {
      totalFlex += it.flex;
      flexMin += it.minMain;
    } else {
      it.size = it.natMain;
      used += it.size;
    }
  }
  // Too little room for the others' natural sizes: they give back down to
  // their minimum, in proportion.
  if (used + flexMin > mainSize) {
    // Slack is what the inflexible children can give up. In a length of 100, children of 20/60 and
    // 40/80 use 140: the deficit is 40, the slack 80, keep is 0.5, and they end at 40 and 60.
    int slack = 0;
    for (const Item& it : items)
      if (it.flex == 0) slack += it.natMain - it.minMain;
    const int deficit = used + flexMin - mainSize;
    // When the deficit is larger than the slack, keep is 0: these children get their minimum and
    // the line overflows.
    const double keep = slack > 0 ? std::max(0.0, 1.0 - double(deficit) / slack) : 0.0;
    used = 0;
    for (Item& it : items)
      if (it.flex == 0) {
        // The cast rounds down, so the shrunken sizes cannot exceed the room through rounding.
        it.size = it.minMain + static_cast<int>((it.natMain - it.minMain) * keep);
        used += it.size;
      }
  }
  int free = std::max(0, mainSize - used);
  if (totalFlex > 0) {
    int left = free;
    int seen = 0;
    for (Item& it : items) {
      if (it.flex == 0) continue;
      // Reaching totalFlex marks the last flexible child. A free length of 100 with factors 1, 1,
      // 1 gives 33, 33 and the remaining 34.
      seen += it.flex;
      // The last flexible child takes the rounding rest.
      const int share = seen == totalFlex ? left : static_cast<int>(std::floor(double(free) * it.flex / totalFlex));
      // A share below the child's minimum is raised to it, while `left` goes down by the share
      // alone, so the other shares do not change.
      it.size = std::max(it.minMain, share);
      left -= share;
    }
    // Flexible children claim all the free room, so the main alignment has nothing left to
    // distribute.
    free = 0;
  }

  // Kept as fractions and rounded per child when placing, so that rounding errors do not add up
  // along the line.
  double pos = 0, gap = 0;
  const std::size_t n = items.size();
  // With 30 free and three children, spaceBetween starts at 0 with gaps of 15, spaceAround at 5
  // with gaps of 10, and spaceEvenly at 7.5 with gaps of 7.5.
  switch (_main) {
    case MainAxisAlignment::start:
      break;
    case MainAxisAlignment::end:
      pos = free;
      break;
    case MainAxisAlignment::center:
      pos = free / 2.0;
      break;
    case MainAxisAlignment::spaceBetween:
      // A single child has no gap to fill and stays at the start; the check also avoids dividing
      // by zero.
      gap = n > 1 ? double(free) / (n - 1) : 0;
      break;
    case MainAxisAlignment::spaceAround:
      gap = n > 0 ? double(free) / n : 0;
      pos = gap / 2;
      break;
    case MainAxisAlignment::spaceEvenly:
      gap = double(free) / (n + 1);
      pos = gap;
      break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Gtk::Widget* c = shown[i];
    int minC = 0, natC = 0;
    if (horizontal())
      c->get_preferred_height_for_width(items[i].size, minC, natC);
    else
      c->get_preferred_width_for_height(items[i].size, minC, natC);
    // Unless stretched, a child gets its natural size for the main size just chosen, but no more
    // than the line offers.
    int cross = _cross == CrossAxisAlignment::stretch ? crossSize : std::min(std::max(minC, natC), crossSize);
    // The minimum wins even over the line's own size. A child needing 30 in a line of 20 gets 30,
    // and when centred starts at -5, overflowing on both sides.
    cross = std::max(cross, minC);
    int crossPos = 0;
    if (_cross == CrossAxisAlignment::center) crossPos = (crossSize - cross) / 2;
    if (_cross == CrossAxisAlignment::end) crossPos = crossSize - cross;
    const int p = static_cast<int>(std::lround(pos));
    // The line has no window of its own, so child positions include the line's own offset.
    Gtk::Allocation a;
    if (horizontal())
      a = Gtk::Allocation(allocation.get_x() + p, allocation.get_y() + crossPos, items[i].size, cross);
    else
      a = Gtk::Allocation(allocation.get_x() + crossPos, allocation.get_y() + p, cross, items[i].size);
    c->size_allocate(a);
    pos += items[i].size + gap;
  }
}

}  // namespace quelt

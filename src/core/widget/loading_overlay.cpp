/*
 * Shows a spinner, a result icon or a text over a window, and can block the window's input.
 * present() sets the content, hide() fades it out and then runs the waiting callbacks, and
 * setInputBlocked() works independently of both. These paths meet in updatePresence(), which
 * derives visibility, click pass-through and the modal grab from _showing, _blocked and _fadeTick,
 * so those must be up to date before it is called. The spinner and the fade both run on
 * frame-clock callbacks.
 */
#include "core/widget/loading_overlay.h"

#include <fmt/format.h>

#include <cmath>

#include "core/widget/widget_style.h"

namespace quelt {
namespace {

// Alpha sits in the top byte: 0x80FF0000 gives red 1.0 and alpha 128 / 255, about 0.502.
Gdk::RGBA fromArgb(std::uint32_t argb) {
  Gdk::RGBA c;
  c.set_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
             ((argb >> 24) & 0xFF) / 255.0);
  return c;
}

// The same split for CSS, where the colour channels stay 0 to 255 and alpha becomes a fraction:
// 0x80FF0000 gives "rgba(255,0,0,0.502)".
std::string cssColor(std::uint32_t argb) {
  return fmt::format("rgba({},{},{},{:.3f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                     ((argb >> 24) & 0xFF) / 255.0);
}

// One sheet for every overlay, rewritten when the style is set.
Glib::RefPtr<Gtk::CssProvider> overlayCss() {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  if (!provider) {
    provider = Gtk::CssProvider::create();
    if (auto screen = Gdk::Screen::get_default())
      Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  return provider;
}

bool animationsEnabled(Gtk::Widget& w) {
  auto settings = Gtk::Settings::get_for_screen(w.get_screen());
  return settings && settings->property_gtk_enable_animations().get_value();
}

}  // namespace

// ---------------------------------------------------------------------------

RingSpinner::RingSpinner() {
  set_halign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_ANIMATION);
}

void RingSpinner::setStyle(int size, int lineWidth, Gdk::RGBA color) {
  set_size_request(size, size);
  _lineWidth = lineWidth;
  _color = color;
  queue_draw();
}

void RingSpinner::start() {
  // A second start() leaves the running turn alone, so the arc does not jump back.
  if (_tick) return;
  _startUs = 0;
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (!_startUs) _startUs = now;
    // The angle follows elapsed time, not the number of frames: 1.25 s leaves 0.25 of a turn, or
    // pi / 2, at any frame rate.
    _angle = std::fmod((now - _startUs) / 1e6, 1.0) * 2 * M_PI;  // one turn a second
    queue_draw();
    return true;
  });
}

void RingSpinner::stop() {
  // This can be reached through on_unmap() during destruction, hence the check on the GTK object.
  // The id is cleared either way.
  if (_tick && GTK_IS_WIDGET(gobj())) remove_tick_callback(_tick);
  _tick = 0;
}

void RingSpinner::on_unmap() {
  stop();
  Gtk::DrawingArea::on_unmap();
}

bool RingSpinner::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // A stroke is centred on its path, so half its width is taken off to stay inside the widget:
  // size 40 with a line of 4 gives a radius of 18.
  const double r = std::min(w, h) / 2.0 - _lineWidth / 2.0;
  cr->set_line_width(_lineWidth);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  // A faint full ring and a bright three-quarter arc that turns over it.
  cr->set_source_rgba(_color.get_red(), _color.get_green(), _color.get_blue(), _color.get_alpha() * 0.25);
  cr->arc(w / 2, h / 2, r, 0, 2 * M_PI);
  cr->stroke();
  cr->set_source_rgba(_color.get_red(), _color.get_green(), _color.get_blue(), _color.get_alpha());
  cr->arc(w / 2, h / 2, r, _angle, _angle + 1.5 * M_PI);
  cr->stroke();
  return true;
}

// ---------------------------------------------------------------------------

LoadingOverlay::LoadingOverlay() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  ensureWidgetStyle();
  get_style_context()->add_class("loading-overlay");
  set_halign(Gtk::ALIGN_FILL);
  set_valign(Gtk::ALIGN_FILL);
  set_hexpand(true);
  set_vexpand(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::KEY_PRESS_MASK);

  _box.get_style_context()->add_class("loading-box");
  _box.set_halign(Gtk::ALIGN_CENTER);
  _box.set_valign(Gtk::ALIGN_CENTER);
  _box.set_vexpand(true);
  _box.get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  _icon.get_style_context()->add_class("loading-icon");
  _text.get_style_context()->add_class("loading-text");
  _text.set_line_wrap(true);
  _text.set_max_width_chars(40);
  _text.set_justify(Gtk::JUSTIFY_CENTER);
  _box.pack_start(_spinner, Gtk::PACK_SHRINK);
  _box.pack_start(_icon, Gtk::PACK_SHRINK);
  _box.pack_start(_text, Gtk::PACK_SHRINK);
  pack_start(_box, Gtk::PACK_EXPAND_WIDGET);
  _box.show();
  _text.show();
  // Shown only while it shows something or blocks input; show_all() of a
  // parent must not bring it up.
  set_no_show_all(true);
  // The qualified name picks the plain widget call; this class's own hide() is the one that fades
  // and calls back.
  Gtk::Box::hide();
  applyStyle(Loading::style());
}

// Callbacks still waiting for a hide run at the very end, after the tick and the grab are gone, so
// nobody is left waiting for an overlay that no longer exists.
LoadingOverlay::~LoadingOverlay() {
  Loading::setViewIfCurrent(this, nullptr);
  stopFade();
  if (_grabbed) remove_modal_grab();
  endHidden();
}

void LoadingOverlay::applyStyle(const LoadingStyle& style) {
  // Kept because present() needs the indicator size again.
  _style = style;
  _spinner.setStyle(style.indicatorSize, style.lineWidth, fromArgb(style.indicatorColor));
  _icon.set_pixel_size(style.indicatorSize);
  // Loading replaces what the shared sheet held before, so the style set last applies to every
  // overlay. Doubled braces stand for literal ones.
  overlayCss()->load_from_data(fmt::format(
      ".loading-overlay .loading-box {{ background-color: {}; border-radius: {}px; padding: 20px 24px; "
      "min-width: 80px; }}\n"
      ".loading-overlay .loading-text {{ color: {}; font-size: 15px; }}\n"
      ".loading-overlay .loading-icon {{ color: {}; }}\n",
      cssColor(style.backgroundColor), style.radius, cssColor(style.textColor), cssColor(style.indicatorColor)));
}

// Shows a frame at once, without fading in. Content none takes the else branch and hides spinner,
// icon and box, yet the overlay itself stays up while input is blocked.
void LoadingOverlay::present(const LoadingFrame& frame) {
  stopFade();
  endHidden();  // a fade cut short has hidden what it faded
  _showing = frame.content != LoadingContent::none;
  // A fade that was cut short may have left the box half transparent.
  _box.set_opacity(1.0);
  _text.set_text(frame.text);
  _box.get_accessible()->set_name(frame.text);
  if (frame.content == LoadingContent::spinner) {
    _icon.hide();
    _spinner.show();
    // Does nothing if it already turns, so a new text under a running spinner does not restart the
    // arc.
    _spinner.start();
  } else {
    _spinner.stop();
    _spinner.hide();
    if (frame.content == LoadingContent::success)
      _icon.set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_DIALOG);
    else
      _icon.set_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_DIALOG);
    // The pixel size takes precedence over the dialog size named above.
    _icon.set_pixel_size(_style.indicatorSize);
    _icon.set_visible(frame.content != LoadingContent::none);
  }
  updatePresence();
}

void LoadingOverlay::setInputBlocked(bool blocked) {
  _blocked = blocked;
  updatePresence();
}

void LoadingOverlay::updatePresence() {
  const bool present = _showing || _blocked || _fadeTick != 0;
  // Unless input is blocked, clicks pass through to the page below, even while a message shows or
  // fades.
  if (auto* overlay = dynamic_cast<Gtk::Overlay*>(get_parent())) overlay->set_overlay_pass_through(*this, !_blocked);
  set_visible(present);
  _box.set_visible(_showing || _fadeTick != 0);
  // The grab sends every click and key of the window here, also those meant
  // for widgets that have windows of their own.
  if (_blocked && !_grabbed && get_toplevel() && get_toplevel()->get_is_toplevel()) {
    // Taken only inside a real toplevel; on_hierarchy_changed() tries again when the overlay joins
    // one. _grabbed pairs one add with one remove.
    add_modal_grab();
    _grabbed = true;
  } else if (!_blocked && _grabbed) {
    remove_modal_grab();
    _grabbed = false;
  }
}

void LoadingOverlay::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  // The grab must not outlast the overlay's stay in the window. If input is still blocked,
  // updatePresence() takes it again in the next window.
  if (_grabbed && !(get_toplevel() && get_toplevel()->get_is_toplevel())) {
    remove_modal_grab();
    _grabbed = false;
  }
  updatePresence();
}

void LoadingOverlay::hide(std::function<void()> hidden) {
  // Callbacks are collected, so several hide() calls during one fade share it and are answered
  // together at its end.
  if (hidden) _hidden.push_back(std::move(hidden));
  // With nothing on show the callbacks run before hide() returns.
  if (!_showing && !_fadeTick) {
    endHidden();
    return;
  }
  _showing = false;
  if (_fadeTick) return;
  // An unmapped overlay gets no frames to drive a fade, so it finishes at once.
  if (!get_mapped() || !animationsEnabled(*this)) {
    finishFade();
    return;
  }
  _fadeStartUs = 0;
  _fadeTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (!_fadeStartUs) _fadeStartUs = now;
    // The share of the fade that has passed: halfway through kFadeMs it is 0.5, and so is the
    // opacity.
    const double t = (now - _fadeStartUs) / (kFadeMs * 1000.0);
    if (t >= 1.0) {
      // Cleared first so that stopFade(), called by finishFade(), does not remove the callback
      // that is running.
      _fadeTick = 0;  // this callback ends by returning false
      finishFade();
      return false;
    }
    _box.set_opacity(1.0 - t);
    return true;
  });
}

void LoadingOverlay::stopFade() {
  // A widget being destroyed has lost its tick callbacks already.
  if (_fadeTick && GTK_IS_WIDGET(gobj())) remove_tick_callback(_fadeTick);
  _fadeTick = 0;
}

// The order matters: _fadeTick must be 0 before updatePresence(), or the overlay would still count
// as fading and stay visible. The callbacks come last and find the box already hidden.
void LoadingOverlay::finishFade() {
  stopFade();
  _spinner.stop();
  _box.set_opacity(1.0);
  updatePresence();
  endHidden();
}

void LoadingOverlay::endHidden() {
  // The list is moved out before the calls, so a callback that calls hide() or present() works on
  // a fresh list and none runs twice. clear() makes the moved-from vector certain to be empty.
  auto hidden = std::move(_hidden);
  _hidden.clear();
  for (auto& h : hidden) h();
}

}  // namespace quelt

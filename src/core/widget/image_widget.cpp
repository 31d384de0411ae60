#include "core/widget/image_widget.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "core/style/assets.h"
#include "core/widget/form_controls.h"
#include "core/widget/widget_style.h"

namespace quelt {
namespace {

// Four quarter arcs, joined by the straight lines Cairo adds between them. The new sub-path keeps
// a line from being drawn from an earlier current point.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r) {
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, 0);
  cr->arc(w - r, h - r, r, 0, M_PI / 2);
  cr->arc(r, h - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

ImageWidget::ImageWidget(const std::string& path, ImageWidgetType type, int width, int height)
    : _width(width), _height(height) {
  ensureWidgetStyle();
  get_style_context()->add_class("image-widget");
  set_size_request(width, height);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_IMAGE);
  try {
    // If this fails _placeholder stays null, which on_draw() checks, and the box is left empty
    // while loading.
    _placeholder = Gdk::Pixbuf::create_from_file(assetPath(kPlaceholderAsset), 36, 36, true);
  } catch (const Glib::Error&) {
  }
  switch (type) {
    case ImageWidgetType::asset:
      startLoading(assetPath(path), false);
      break;
    case ImageWidgetType::file:
      startLoading(path, false);
      break;
    case ImageWidgetType::network:
      // Only an address is fetched; anything else stays the placeholder.
      if (path.find("http") != std::string::npos)
        startLoading(path, true);
      else
        _state = State::placeholder;
      break;
  }
}

// A read or decode may still be pending. The pointer is cleared so that its callback finds no
// widget and merely releases what it holds; the cancel then ends the work early. The timer goes
// too, as its lambda uses this.
ImageWidget::~ImageWidget() {
  _frameTimer.disconnect();
  if (_link) {
    _link->widget = nullptr;
    g_cancellable_cancel(_link->cancel);
  }
}

void ImageWidget::startLoading(const std::string& uriOrPath, bool isUri) {
  // Read and decoded without holding up the loop: a large animation never
  // stalls a frame, and a slow source shows the placeholder meanwhile.
  _link = std::shared_ptr<Link>(new Link{this, g_cancellable_new()}, [](Link* l) {
    // Runs when the last holder lets go, be it the widget or a pending callback, so the
    // cancellable outlasts them both.
    g_object_unref(l->cancel);
    delete l;
  });
  GFile* file = isUri ? g_file_new_for_uri(uriOrPath.c_str()) : g_file_new_for_path(uriOrPath.c_str());
  // The callback data is a heap copy of the shared pointer, which keeps the Link alive during the
  // operation. onRead() takes ownership of it.
  g_file_read_async(file, G_PRIORITY_DEFAULT, _link->cancel, &ImageWidget::onRead, new std::shared_ptr<Link>(_link));
  g_object_unref(file);
}

void ImageWidget::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the heap copy from here, so the early returns free it too.
  std::unique_ptr<std::shared_ptr<Link>> link(static_cast<std::shared_ptr<Link>*>(data));
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read_finish(G_FILE(source), result, &error);
  if (error) g_error_free(error);
  ImageWidget* w = (*link)->widget;
  if (!stream) {
    if (w) w->failed();
    return;
  }
  if (!w) {
    g_object_unref(stream);
    return;
  }
  // Fetched beforehand because link.release() in the call below empties link, and the order in
  // which arguments are evaluated is not fixed. The release hands the heap copy on to onDecoded().
  GCancellable* cancel = (*link)->cancel;
  gdk_pixbuf_animation_new_from_stream_async(G_INPUT_STREAM(stream), cancel, &ImageWidget::onDecoded, link.release());
  g_object_unref(stream);
}

void ImageWidget::onDecoded(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Link>> link(static_cast<std::shared_ptr<Link>*>(data));
  GError* error = nullptr;
  GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_stream_finish(result, &error);
  if (error) g_error_free(error);
  ImageWidget* w = (*link)->widget;
  if (!w) {
    if (animation) g_object_unref(animation);
    return;
  }
  if (!animation) {
    w->failed();
    return;
  }
  w->loaded(Glib::wrap(animation));
}

void ImageWidget::loaded(Glib::RefPtr<Gdk::PixbufAnimation> animation) {
  _animation = std::move(animation);
  _iter = _animation->get_iter(nullptr);
  _state = State::loaded;
  // Does nothing while the widget is unmapped; on_map() then starts the animation.
  scheduleFrame();
  queue_draw();
}

void ImageWidget::failed() {
  _state = State::failed;
  queue_draw();
}

void ImageWidget::scheduleFrame() {
  // Keeps at most one timer pending, whoever calls.
  _frameTimer.disconnect();
  if (!_iter || !get_mapped() || _animation->is_static_image()) return;
  const int delay = _iter->get_delay_time();
  if (delay < 0) return;  // the last frame stays
  // A one-shot timer: it returns false, and the call inside it sets the next one with the new
  // frame's own delay. The floor of 20 ms keeps a frame with a delay of 0 from redrawing without
  // pause.
  _frameTimer = Glib::signal_timeout().connect(
      [this] {
        _iter->advance();
        queue_draw();
        scheduleFrame();
        return false;
      },
      std::max(delay, 20));
}

void ImageWidget::on_map() {
  // The base class goes first, since scheduleFrame() gives up while the widget is not mapped.
  Gtk::DrawingArea::on_map();
  scheduleFrame();
}

void ImageWidget::on_unmap() {
  _frameTimer.disconnect();
  Gtk::DrawingArea::on_unmap();
}

bool ImageWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  roundedRect(cr, w, h, kRadius);
  cr->clip();
  if (_state == State::loaded && _iter) {
    auto frame = _iter->get_pixbuf();
    // Scaled to fit inside the box, centred.
    const double s = std::min(w / frame->get_width(), h / frame->get_height());
    cr->save();
    // A 100 x 50 frame in a 50 x 50 box gets s = min(0.5, 1) = 0.5 and moves down by (50 - 25) / 2
    // = 12.5. Frames smaller than the box are scaled up.
    cr->translate((w - frame->get_width() * s) / 2, (h - frame->get_height() * s) / 2);
    cr->scale(s, s);
    Gdk::Cairo::set_source_pixbuf(cr, frame, 0, 0);
    cr->paint();
    cr->restore();
    return true;
  }
  if (_state == State::failed) {
    auto theme = Gtk::IconTheme::get_for_screen(get_screen());
    try {
      auto icon = theme->load_icon("dialog-information-symbolic", 20, Gtk::ICON_LOOKUP_FORCE_SIZE);
      Gdk::RGBA grey("#9E9E9E");
      icon = tintPixbuf(icon, grey);
      Gdk::Cairo::set_source_pixbuf(cr, icon, (w - icon->get_width()) / 2, (h - icon->get_height()) / 2);
      cr->paint();
    } catch (const Glib::Error&) {
    }
    return true;
  }
  // Reached both while loading and when nothing was fetched at all.
  if (_placeholder) {
    Gdk::Cairo::set_source_pixbuf(cr, _placeholder, (w - _placeholder->get_width()) / 2,
                                  (h - _placeholder->get_height()) / 2);
    cr->paint();
  }
  return true;
}

}  // namespace quelt

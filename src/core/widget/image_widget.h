#pragma once
// An image in a box of a given size, clipped to rounded corners (radius 6).
// While it loads a placeholder shows; when loading fails, a grey
// information icon. Animated images (GIF) play.

#include <gtkmm.h>

#include <memory>
#include <string>

namespace quelt {

enum class ImageWidgetType { asset, network, file };

class ImageWidget : public Gtk::DrawingArea {
 public:
  enum class State { loading, loaded, failed, placeholder };
  static constexpr double kRadius = 6;
  static constexpr const char* kPlaceholderAsset = "assets/images/empty_data.png";

  ImageWidget(const std::string& path, ImageWidgetType type, int width, int height);
  ~ImageWidget() override;

  State state() const { return _state; }
  bool animated() const { return _animation && !_animation->is_static_image(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_unmap() override;
  void on_map() override;

 private:
  static void onRead(GObject* source, GAsyncResult* result, gpointer self);
  static void onDecoded(GObject* source, GAsyncResult* result, gpointer self);
  void startLoading(const std::string& uriOrPath, bool isUri);
  void loaded(Glib::RefPtr<Gdk::PixbufAnimation> animation);
  void failed();
  void scheduleFrame();

  // What the loading callbacks hold: the widget while it lives.
  struct Link {
    ImageWidget* widget = nullptr;
    GCancellable* cancel = nullptr;
  };

  int _width, _height;
  State _state = State::loading;
  std::shared_ptr<Link> _link;
  Glib::RefPtr<Gdk::PixbufAnimation> _animation;
  Glib::RefPtr<Gdk::PixbufAnimationIter> _iter;
  Glib::RefPtr<Gdk::Pixbuf> _placeholder;
  sigc::connection _frameTimer;
};

}  // namespace quelt

#pragma once
// The bars of the compact home page: a search bar and a bar of column-filter
// chips that slide in and out under the top bar, the slide itself, and the
// wrapper that keeps a page alive while another one is shown.

#include <gtkmm.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace quelt {

enum class SlideAxis { vertical, horizontal };

// Grows its child in and shrinks it away (200 ms). Created hidden, it takes
// no space until it is made visible.
class TranslateAnimationWidget : public Gtk::Revealer {
 public:
  static constexpr int kDurationMs = 200;
  TranslateAnimationWidget(Gtk::Widget& child, bool visible, Gtk::Align halign = Gtk::ALIGN_CENTER,
                           Gtk::Align valign = Gtk::ALIGN_START, SlideAxis axis = SlideAxis::vertical);
  void setVisibleFlag(bool visible) { set_reveal_child(visible); }
  bool visibleFlag() const { return get_reveal_child(); }
};

// One chip per grid column that the compact cards can show, all selected at
// first. A toggle tells the handler first and is then kept, also while the
// bar is hidden.
class FilterBarWidget : public Gtk::Box {
 public:
  struct Chip {
    const char* label;  // a key of the text tables, except "DNA"
    const char* field;
  };
  static const std::array<Chip, 15>& chips();

  FilterBarWidget(bool visible, std::function<void(const std::string& field, bool selected)> onChanged);
  void setVisibleFlag(bool visible) { _slide.setVisibleFlag(visible); }
  bool selected(std::size_t index) const { return _selected.at(index); }
  Gtk::ToggleButton& chipButton(std::size_t index) { return *_buttons.at(index); }
  TranslateAnimationWidget& slide() { return _slide; }

 private:
  std::function<void(const std::string&, bool)> _onChanged;
  std::array<bool, 15> _selected;
  std::vector<Gtk::ToggleButton*> _buttons;
  Gtk::FlowBox _flow;
  TranslateAnimationWidget _slide;
};

// A search field and its "搜索" button. Only the button searches (Enter does
// not). Hiding the bar empties it.
class SearchBarWidget : public Gtk::Box {
 public:
  SearchBarWidget(bool visible, const std::string& hintKey, std::function<void(const std::string&)> onSearch);
  void setVisibleFlag(bool visible);
  const std::string& currentText() const { return _current; }
  Gtk::Entry& entry() { return _entry; }
  Gtk::Button& searchButton() { return _button; }
  TranslateAnimationWidget& slide() { return _slide; }

 private:
  std::function<void(const std::string&)> _onSearch;
  std::string _current;
  Gtk::EventBox _hover;  // the bar rises while the pointer is over it
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Entry _entry;
  Gtk::Button _button;
  TranslateAnimationWidget _slide;
};

// Shows its page and keeps it (and its state) while another page is shown.
class KeepAliveWrapper : public Gtk::Box {
 public:
  explicit KeepAliveWrapper(Gtk::Widget& page);
  Gtk::Widget& page() { return _page; }

 private:
  Gtk::Widget& _page;
};

}  // namespace quelt

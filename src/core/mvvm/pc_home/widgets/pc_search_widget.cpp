/*
 * Keeps a search entry and a shared text holder equal in both directions and reports submitted
 * searches through a callback. Typing goes from the entry to the holder, and outside changes come
 * back through follow; _syncing stops either direction from echoing into the other. Enter and the
 * button submit the current text, while the clear icon and Escape both go through clear. The
 * holder is kept by reference, so it must outlive the widget.
 */
#include "core/mvvm/pc_home/widgets/pc_search_widget.h"

#include "core/i18n/text_binding.h"

namespace quelt {

PcSearchWidget::PcSearchWidget(Observable<std::string>& text, std::function<void(const std::string&)> onSubmitted)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), _text(text), _onSubmitted(std::move(onSubmitted)) {
  get_style_context()->add_class("quelt-search");
  _entry.set_size_request(kWidth, kHeight);
  _entry.set_valign(Gtk::ALIGN_CENTER);
  bindPlaceholder(_entry, "搜索IP");
  bindAccessibleName(_entry, "搜索IP");
  _entry.set_text(_text.get());
  _entry.set_icon_activatable(true, Gtk::ENTRY_ICON_SECONDARY);
  bindButtonLabel(_button, "搜索");
  bindAccessibleName(_button, "搜索");
  _button.set_valign(Gtk::ALIGN_CENTER);
  pack_start(_entry, Gtk::PACK_SHRINK);
  pack_start(_button, Gtk::PACK_SHRINK);

  _entry.signal_changed().connect([this] {
    // Set while follow is writing the entry, whose changed signal would otherwise write the same
    // text back to the holder.
    if (_syncing) return;
    _syncing = true;
    _text.set(_entry.get_text());
    _syncing = false;
    showClearIcon();
  });
  _entry.signal_activate().connect([this] {
    if (_onSubmitted) _onSubmitted(_entry.get_text());
  });
  _entry.signal_icon_press().connect([this](Gtk::EntryIconPosition pos, const GdkEventButton*) {
    if (pos == Gtk::ENTRY_ICON_SECONDARY) clear();
  });
  _entry.signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        // With an empty field Escape is not consumed, so it can still reach whatever else handles
        // the key.
        if (e->keyval != GDK_KEY_Escape || _entry.get_text().empty()) return false;
        clear();
        return true;
      },
      false);
  _button.signal_clicked().connect([this] {
    if (_onSubmitted) _onSubmitted(_entry.get_text());
  });
  _watch = _text.listen([this](const std::string& t) { follow(t); });
  showClearIcon();
}

PcSearchWidget::~PcSearchWidget() { _watch.disconnect(); }

void PcSearchWidget::follow(const std::string& text) {
  // Skipping equal text also leaves the cursor where it is, since setting the text would move it.
  if (_syncing || _entry.get_text() == text) return;
  _syncing = true;
  _entry.set_text(text);
  _syncing = false;
  showClearIcon();
}

void PcSearchWidget::showClearIcon() {
  if (_entry.get_text().empty()) {
    _entry.unset_icon(Gtk::ENTRY_ICON_SECONDARY);
    return;
  }
  if (_entry.get_icon_name(Gtk::ENTRY_ICON_SECONDARY) == "edit-clear-symbolic") return;
  _entry.set_icon_from_icon_name("edit-clear-symbolic", Gtk::ENTRY_ICON_SECONDARY);
  _entry.set_icon_tooltip_text(tr("清空"), Gtk::ENTRY_ICON_SECONDARY);
}

bool PcSearchWidget::showsClearIcon() const {
  return !const_cast<Gtk::Entry&>(_entry).get_icon_name(Gtk::ENTRY_ICON_SECONDARY).empty();
}

void PcSearchWidget::clear() {
  // Emptying the entry runs the changed handler at once, so the holder is already empty when the
  // callback gets "".
  _entry.set_text("");
  if (_onSubmitted) _onSubmitted("");
}

}  // namespace quelt

#pragma once
// The modal sheets of the settings page, and how each opens: its width and
// height range and what a tap outside it or a drag on it does. Every sheet is
// built anew at each opening and reads its fields from the controller.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "core/mvvm/pc_setting/controller/pc_setting_screen.h"
#include "core/shell/layer_stack.h"
#include "core/widget/modal_sheet.h"

namespace quelt {

class PcSettingController;

// `self` holds the sheet's handle once it is open (for the handlers that
// close it).
ModalSheetSpec settingSheetSpec(LayerStack& stack, std::shared_ptr<PcSettingController> controller,
                                SettingSheet sheet, bool editMode, std::shared_ptr<const LayerHandle> self);

// The common frame of a settings sheet: the header row (title, close button)
// and the body below it.
class SettingSheetPage : public Gtk::Box {
 protected:
  // closePressed: the close button's action; none, it closes its own sheet.
  SettingSheetPage(const std::string& title, std::function<void()> closePressed);
  // The looked-up "保存" (or another label) as the sheet's main button, at the end.
  Gtk::Button* addSaveButton(const std::string& label, std::function<void()> onPressed);
  // Escape does what the close button does (a tap outside the sheet may not).
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  Gtk::Button* _close = nullptr;
};

}  // namespace quelt

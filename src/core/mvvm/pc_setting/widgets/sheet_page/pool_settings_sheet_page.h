#pragma once
// The pool-preset sheet, for a new preset or an edit: name, three pool
// addresses, worker and password, all required.

#include <array>
#include <memory>

#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class PoolSettingsSheetPage : public SettingSheetPage {
 public:
  explicit PoolSettingsSheetPage(std::shared_ptr<PcSettingController> controller);
  // Name, Pool 1, Pool 2, Pool 3, worker, password.
  TextFormWidget& field(int index) { return *_fields[index]; }
  Gtk::Button& saveButton() { return *_save; }

 private:
  std::shared_ptr<PcSettingController> _c;
  std::array<TextFormWidget*, 6> _fields{};
  Gtk::Button* _save = nullptr;
};

}  // namespace quelt

#pragma once
// The IP-segment sheet, for a new segment or an edit: the place line, the
// segment text (required, one of the four segment forms) and a description.

#include <memory>

#include "core/mvvm/pc_setting/widgets/sheet_page/setting_sheets.h"
#include "core/widget/text_form_widget.h"

namespace quelt {

class ScanIpSettingsSheetPage : public SettingSheetPage {
 public:
  static constexpr int kFocusDelayMs = 300;

  ScanIpSettingsSheetPage(std::shared_ptr<PcSettingController> controller, bool isEditMode);
  ~ScanIpSettingsSheetPage() override;
  Gtk::Label& placeLine() { return _placeLine; }
  TextFormWidget& segmentField() { return *_segment; }
  TextFormWidget& descField() { return *_desc; }
  Gtk::Button& saveButton() { return *_save; }

 protected:
  void on_map() override;

 private:
  std::shared_ptr<PcSettingController> _c;
  Gtk::Label _placeLine;
  TextFormWidget* _segment = nullptr;
  TextFormWidget* _desc = nullptr;
  Gtk::Button* _save = nullptr;
  sigc::connection _placeRegion, _formRegion, _focus;
  bool _mappedOnce = false;
};

}  // namespace quelt

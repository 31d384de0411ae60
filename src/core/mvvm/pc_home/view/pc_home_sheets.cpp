/*
 * Maps each sheet name to the function that builds its page, for the screen to look up when the
 * controller asks for that sheet. Registration and lookup work on one table, which already holds
 * the built-in pages when first touched. Most builders just pass the controller on to their page.
 */
#include "core/mvvm/pc_home/view/pc_home_sheets.h"

#include <map>

#include "core/mvvm/pc_home/widgets/sheet_page/change_ip_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/change_pool_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/common_command_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/machine_detail_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/monitor_log_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/send_command_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/switch_mode_sheet_page.h"
#include "core/mvvm/pc_home/widgets/sheet_page/upgrade_sheet_page.h"

namespace quelt {

namespace {
// Because the table fills itself at first use, a registration made during static initialisation
// finds the built-in entries in place and is not overwritten by them later.
std::map<PcHomeSheet, PcHomeSheetBuilder>& builders() {
  static std::map<PcHomeSheet, PcHomeSheetBuilder> table = {
      {PcHomeSheet::machineDetail,
       [](const SheetRequest& request, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         // A request without a record id builds the detail page for id 0.
         return MachineDetailSheetPage::build(request.recordId.value_or(0), std::move(controller));
       }},
      {PcHomeSheet::busy, [](const SheetRequest&, std::shared_ptr<PcHomeController>) -> Gtk::Widget* {
         return CommonCommandSheetPage::build();
       }},
      {PcHomeSheet::sendCommand,
       [](const SheetRequest&, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         return SendCommandSheetPage::build(std::move(controller));
       }},
      {PcHomeSheet::changePool,
       [](const SheetRequest&, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         return ChangePoolSheetPage::build(std::move(controller));
       }},
      {PcHomeSheet::upgrade,
       [](const SheetRequest&, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         return UpgradeSheetPage::build(std::move(controller));
       }},
      {PcHomeSheet::changeIp,
       [](const SheetRequest&, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         return ChangeIpSheetPage::build(std::move(controller));
       }},
      {PcHomeSheet::logMonitor,
       [](const SheetRequest&, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         return MonitorLogSheetPage::build(std::move(controller));
       }},
      {PcHomeSheet::switchMode,
       [](const SheetRequest&, std::shared_ptr<PcHomeController> controller) -> Gtk::Widget* {
         return SwitchModeSheetPage::build(std::move(controller));
       }},
  };
  return table;
}
}  // namespace

// An existing entry is replaced, so this also overrides a built-in page.
void registerPcHomeSheet(PcHomeSheet sheet, PcHomeSheetBuilder builder) { builders()[sheet] = std::move(builder); }

// Points at the map's own element, which stays put when other sheets are added. Registering the
// same sheet again changes the function behind the pointer, so openSheet copies it before keeping
// it.
const PcHomeSheetBuilder* pcHomeSheetBuilder(PcHomeSheet sheet) {
  auto it = builders().find(sheet);
  return it == builders().end() ? nullptr : &it->second;
}

}  // namespace quelt

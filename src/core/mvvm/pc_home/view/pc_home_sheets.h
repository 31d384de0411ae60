#pragma once
// The modal pages the fleet controller opens by name: a builder per page.
// The machine-detail page is here from the start; each sheet of the fleet
// screen adds its own.

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "core/mvvm/pc_home/controller/pc_home_controller.h"

namespace quelt {

// Builds the page (title row and body); the caller takes the widget.
using PcHomeSheetBuilder =
    std::function<Gtk::Widget*(const SheetRequest& request, std::shared_ptr<PcHomeController> controller)>;

void registerPcHomeSheet(PcHomeSheet sheet, PcHomeSheetBuilder builder);
// nullptr for a page that has no builder.
const PcHomeSheetBuilder* pcHomeSheetBuilder(PcHomeSheet sheet);

}  // namespace quelt

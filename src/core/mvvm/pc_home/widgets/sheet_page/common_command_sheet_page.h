#pragma once
// The busy page: an animation and the text "指令正在执行中", no header and
// no control. The fleet controller shows it while a batch of the command
// bar or a pool change runs and closes it by its handle at the batch's end.

#include <gtkmm.h>

namespace quelt {

class CommonCommandSheetPage {
 public:
  static constexpr int kAnimationSize = 240;
  // The page; its body is the region "common_command_sheet_page" (nothing
  // raises it).
  static Gtk::Widget* build();
};

}  // namespace quelt

/*
 * Puts together a page with an animated picture above one line of text, both centred in whatever
 * space the container gives. Its children are managed and go with the page, but the page itself
 * comes from a plain new and is returned as a raw pointer, so the caller has to place it.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/common_command_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"
#include "core/widget/image_widget.h"
#include "core/widget/text_widget.h"

namespace quelt {

Gtk::Widget* CommonCommandSheetPage::build() {
  installFleetSheetStyle();
  auto* page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  page->set_name("CommonCommandSheetPage");
  setMargins(*page, 16, 16, 16, 80);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* animation = Gtk::manage(new ImageWidget("assets/images/send_command.gif", ImageWidgetType::asset,
                                                kAnimationSize, kAnimationSize));
  animation->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*animation, Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new TextWidget(tr("指令正在执行中"), TextOptions{{16, 400}}));
  // The label is created with the text of the current language; the binding to the same key lets
  // it follow a later change.
  bindLabel(*text, "指令正在执行中");
  text->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  page->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // Screen readers hear what the page is doing; it has no control to focus.
  page->get_accessible()->set_role(Atk::ROLE_STATUSBAR);
  bindAccessibleName(*page, "指令正在执行中");
  page->show_all();
  return page;
}

}  // namespace quelt

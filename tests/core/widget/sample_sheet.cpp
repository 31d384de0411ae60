/*
 * Builds one vertical page of form widgets whose text lives in the SampleSheet that build() is
 * called on. The four text fields get pointers to that object's holders, so it has to outlive the
 * page. Only the range field also gets a FormField, the one the constructor registered as
 * required. The mode buttons and the check box get callbacks that do nothing.
 */
#include "core/widget/sample_sheet.h"

#include "core/widget/form_controls.h"
#include "core/widget/modal_sheet_title.h"
#include "core/widget/text_form_widget.h"
#include "core/widget/text_widget.h"

namespace quelt::test {

Gtk::Widget* SampleSheet::build() {
  SampleSheet& t = *this;
  // Managed widgets belong to the container they are packed into; the page itself has no parent
  // until the caller gives it one.
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  page->set_margin_start(24);
  page->set_margin_end(16);
  page->set_margin_top(16);
  page->set_margin_bottom(24);
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  // The title expands and the button does not, which pushes the button to the far end of the row.
  header->pack_start(*Gtk::manage(new ModalSheetTitle("Change IP")), Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*Gtk::manage(new ModalSheetCloseButton()), Gtk::PACK_SHRINK);
  page->pack_start(*header, Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::manage(new TextWidget("Assign new addresses in LED order.", {{15, 400}, {}, 2, true})),
                   Gtk::PACK_SHRINK);
  TextFormOptions range;
  range.controller = &t.range;
  range.field = t.rangeField;
  range.labelText = "IP range";
  range.hintText = "127.0.0.10-127.0.0.60";
  page->pack_start(*Gtk::manage(new TextFormWidget(range)), Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  TextFormOptions mask;
  mask.controller = &t.mask;
  mask.labelText = "Mask";
  mask.hintText = "255.255.255.0";
  TextFormOptions gateway;
  gateway.controller = &t.gateway;
  gateway.labelText = "Gateway";
  gateway.hintText = "127.0.0.1";
  // Both fields expand, so they share the spare width of the row.
  row->pack_start(*Gtk::manage(new TextFormWidget(mask)), Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::manage(new TextFormWidget(gateway)), Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(*row, Gtk::PACK_SHRINK);
  TextFormOptions password;
  password.controller = &t.password;
  password.labelText = "Password";
  password.password = true;
  page->pack_start(*Gtk::manage(new TextFormWidget(password)), Gtk::PACK_SHRINK);
  auto* modes = Gtk::manage(new SegmentedButtonsWidget(
      {{"1", "Normal"}, {"2", "High performance"}, {"3", "Power"}}, [](const std::string&) {}));
  modes->set_halign(Gtk::ALIGN_START);
  page->pack_start(*modes, Gtk::PACK_SHRINK);
  auto* check = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  // The box shows the value it was given until setValue() is called, so with an empty callback it
  // stays checked however often it is pressed.
  check->pack_start(*Gtk::manage(new CheckBoxWidget(
                        true, [](bool) {},
                        [] { return new IconWidget(IconWidgetType::icon, "checkbox-symbolic", 20); },
                        [] { return new IconWidget(IconWidgetType::icon, "checkbox-checked-symbolic", 20); },
                        "Manually")),
                    Gtk::PACK_SHRINK);
  check->pack_start(*Gtk::manage(new TextWidget("Manually")), Gtk::PACK_SHRINK);
  page->pack_start(*check, Gtk::PACK_SHRINK);
  auto* save = Gtk::manage(new Gtk::Button("Save"));
  save->get_style_context()->add_class("suggested-action");
  save->set_halign(Gtk::ALIGN_END);
  page->pack_start(*save, Gtk::PACK_SHRINK);
  return page;
}

}  // namespace quelt::test

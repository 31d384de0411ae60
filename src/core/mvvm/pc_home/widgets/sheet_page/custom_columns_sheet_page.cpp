/*
 * Shows a wrapping row of toggle chips, each tied to one bool of the column model held by the
 * controller. A click copies the model, changes that bool and hands the whole copy back; a repaint
 * goes the other way and sets each chip from the model. The _painting flag keeps the second path
 * from setting off the first. The controller's region calls the repaint for as long as the sheet
 * lives.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/custom_columns_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/style/app_colors.h"
#include "core/widget/modal_sheet_title.h"

namespace quelt {

namespace {
// The :checked rule has the same specificity as the :hover one and wins by coming later. Placed
// above it, a checked chip would lose its fill under the pointer.
constexpr const char* kCss = R"css(
.quelt-column-chip, .quelt-column-chip:hover {
  border: 1px solid alpha(@quelt_outline, 0.5);
  border-radius: 8px;
  padding: 4px 12px;
  background-image: none;
  background-color: transparent;
  box-shadow: none;
}
.quelt-column-chip:checked {
  background-color: @quelt_secondary_container;
  color: @quelt_on_secondary_container;
  border-color: @quelt_secondary_container;
}
.quelt-sheet-header { padding: 16px 8px 8px 24px; }
.quelt-sheet-body { padding: 8px 24px 24px 24px; }
)css";
}  // namespace

// The order of the rows is the order of the chips, and repaint() pairs button i with row i. The
// count is part of the type here and in the header: with fewer than 25 rows the remaining entries
// would hold null labels and null member pointers.
const std::array<CustomColumnsSheetPage::Chip, 25>& CustomColumnsSheetPage::chips() {
  using M = CustomColumnsModel;
  static const std::array<Chip, 25> table{{
      {"一小时平均算力", false, &M::columnTHSav},
      {"温度", false, &M::columnTemp},
      {"算力板最高温度", false, &M::columnTMax},
      {"算力板平均温度", false, &M::columnTAvg},
      {"矿池", false, &M::columnPool},
      {"协议", false, &M::columnProtocol},
      {"工作模式", false, &M::columnWorkMode},
      {"DNA", true, &M::columnDna},
      {"类型", false, &M::columnType},
      {"运行时长", false, &M::columnElapsed},
      {"扫描时间", false, &M::columnScanTime},
      {"工作状态", false, &M::columnWorkState},
      {"softoff", true, &M::columnSoftoff},
      {"风扇转速", false, &M::columnFanR},
      {"风扇状态", false, &M::columnFanStatus},
      {"电源状态", false, &M::columnPS},
      {"固件版本", false, &M::columnVer},
      {"最大芯片温度", false, &M::columnMaxChipT},
      {"平均芯片温度", false, &M::columnAvgChipT},
      {"重启原因", false, &M::columnBootBy},
      {"掩码", false, &M::columnMask},
      {"网关", false, &M::columnGateway},
      {"MAC", true, &M::columnMac},
      {"ADJ", true, &M::columnAdj},
      {"BAR", true, &M::columnBar},
  }};
  return table;
}

CustomColumnsSheetPage::CustomColumnsSheetPage(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)) {
  installAppStyle(kCss);
  set_name("CustomColumnsSheetPage");
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->get_style_context()->add_class("quelt-sheet-header");
  auto* title = Gtk::manage(new ModalSheetTitle(tr("自定义列")));
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // Its close button only closes: every change is already stored.
  header->pack_end(*Gtk::manage(new ModalSheetCloseButton()), Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);

  _flow.get_style_context()->add_class("quelt-sheet-body");
  _flow.set_selection_mode(Gtk::SELECTION_NONE);
  _flow.set_homogeneous(false);
  _flow.set_column_spacing(8);
  _flow.set_row_spacing(8);
  // GTK stops a line at 7 children by default; 30 is more than the 25 chips, so the width alone
  // decides where a line wraps.
  _flow.set_max_children_per_line(30);
  _flow.set_valign(Gtk::ALIGN_START);
  for (const auto& chip : chips()) {
    auto* button = Gtk::manage(new Gtk::ToggleButton());
    button->get_style_context()->add_class("quelt-column-chip");
    // A fixed label is shown as written and gets no binding, so it stays the same in every
    // language.
    if (chip.fixed) {
      button->set_label(chip.label);
      button->get_accessible()->set_name(chip.label);
    } else {
      bindButtonLabel(*button, chip.label);
      bindAccessibleName(*button, chip.label);
    }
    auto flag = chip.flag;
    button->signal_toggled().connect([this, button, flag] {
      // set_active() emits this signal too when it changes a chip, so a repaint would otherwise be
      // stored as if the user had clicked.
      if (_painting) return;
      // Work on a copy of the current model, so that toggling one chip, say columnTemp, passes the
      // other flags back unchanged.
      CustomColumnsModel model = _controller->customColumns();
      model.*flag = button->get_active();
      _controller->onChangeCustomColumns(model);
    });
    _flow.add(*button);
    _buttons.push_back(button);
  }
  pack_start(_flow, Gtk::PACK_EXPAND_WIDGET);
  _region = _controller->regions().bind("custom_columns_dialog", [this] { repaint(); });
  repaint();
}

// The region's callback holds a plain this, so it has to be cut off before the sheet is gone.
CustomColumnsSheetPage::~CustomColumnsSheetPage() { _region.disconnect(); }

void CustomColumnsSheetPage::repaint() {
  _painting = true;
  const auto& model = _controller->customColumns();
  for (std::size_t i = 0; i < _buttons.size(); ++i) _buttons[i]->set_active(model.*(chips()[i].flag));
  _painting = false;
}

}  // namespace quelt

/*
 * Lets the operator pick a number of rounds and an interval, and starts the monitoring on Save.
 * The drop-down writes each choice to the controller's schedule at once, and the interval field
 * edits the schedule's own input, so Save passes no values along. A refresh of the region refills
 * the drop-down and the texts from the schedule, with a flag that keeps the refill from being
 * taken for a choice.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/monitor_log_sheet_page.h"

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/widgets/sheet_page/fleet_sheet_parts.h"
#include "core/platform/task.h"
#include "core/utils/hi_constant.h"

namespace quelt {

MonitorLogSheetPage::MonitorLogSheetPage(std::shared_ptr<PcHomeController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)) {
  installFleetSheetStyle();
  set_name("MonitorLogSheetPage");
  auto c = _controller;
  auto& schedule = _controller->monitorLogSchedule();
  pack_start(*fleetSheetHeader("日志监控", [c] { c->closeDialog(); }), Gtk::PACK_SHRINK);

  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 5));
  setMargins(*body, 24, 8, 24, 8);
  bindLabel(_cycleLabel, "监控周期");
  _cycleLabel.set_xalign(0);
  body->pack_start(_cycleLabel, Gtk::PACK_SHRINK);
  bindAccessibleName(_cycle, "监控周期");
  _cycle.signal_changed().connect([this, c] {
    // Emptying and refilling the drop-down in repaint() also emits this signal. Without the check,
    // a repaint would write back to the schedule it is reading from.
    if (_painting) return;
    const auto key = _cycle.get_active_id();
    if (!key.empty()) c->monitorLogSchedule().changeMonitoringCycle(key);
  });
  body->pack_start(_cycle, Gtk::PACK_SHRINK);

  _frequencyLabel.set_xalign(0);
  _frequencyLabel.set_margin_top(15);
  body->pack_start(_frequencyLabel, Gtk::PACK_SHRINK);
  TextFormOptions frequency;
  frequency.controller = &schedule.monitorFrequencyInput();
  const auto& fields = schedule.monitorForm().fields();
  // A form without fields gives a null field here, where front() on an empty list would be
  // undefined.
  frequency.field = fields.empty() ? nullptr : fields.front().get();
  frequency.autofocus = true;
  frequency.keyboardType = KeyboardType::number;
  _frequency = std::make_unique<TextFormWidget>(frequency);
  body->pack_start(*_frequency, Gtk::PACK_SHRINK);
  pack_start(*body, Gtk::PACK_EXPAND_WIDGET);

  // The footer stays under the body.
  bindButtonLabel(_save, "保存");
  _save.get_style_context()->add_class("suggested-action");
  _save.set_halign(Gtk::ALIGN_CENTER);
  setMargins(_save, 0, 16, 0, 24);
  _save.signal_clicked().connect([c] { spawn(c->monitorLogSchedule().triggerMonitorLog(), "monitor start"); });
  pack_start(_save, Gtk::PACK_SHRINK);

  // _frequency has to exist by now, since repaint() dereferences it. The direct call after the
  // binding gives the first fill.
  _connections.push_back(_controller->regions().bind("monitor_log_sheet_page", [this] { repaint(); }));
  repaint();
  show_all();
}

// The region callback holds a raw pointer to this page, and the controller can outlive it.
MonitorLogSheetPage::~MonitorLogSheetPage() {
  for (auto& conn : _connections) conn.disconnect();
}

void MonitorLogSheetPage::repaint() {
  const auto& schedule = _controller->monitorLogSchedule();
  // The label joins two looked-up texts with brackets, so it is put together by hand on each
  // repaint and follows a change of language that way.
  const std::string text = tr("执行频率") + " (" + tr("秒单位") + ")";
  _frequencyLabel.set_text(text);
  bindAccessibleName(_frequency->input(), "执行频率");
  _painting = true;
  _cycle.remove_all();
  // The round counts have no entries in the tables: they show as they are.
  for (const auto& option : HiConstant::monitoringCycleListTxt()) _cycle.append(option.key, tr(option.value));
  // The rows were just removed, so the choice has to be set again. A key that matches no row
  // leaves the drop-down without a selection.
  _cycle.set_active_id(schedule.monitoringCycleKey());
  _painting = false;
}

}  // namespace quelt

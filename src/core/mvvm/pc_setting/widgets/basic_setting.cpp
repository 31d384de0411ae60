/*
 * Lays out the program-wide settings and keeps their widgets in step with the stored values. A
 * choice goes from a widget's callback straight into _c->basic, numbers travelling as text keys
 * through toInt(); refresh() carries the values the other way, from the controller and
 * PlaceService into the widgets. The monitor row has a second source: refresh() calls
 * followFleetRegions(), which binds to the fleet port's monitor region, and that region repaints
 * just this row through refreshMonitor().
 */
#include "core/mvvm/pc_setting/widgets/basic_setting.h"

#include <algorithm>

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_setting/controller/fleet_settings_port.h"
#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/mvvm/pc_setting/controller/setting_conversions.h"
#include "core/platform/registry.h"
#include "core/service/place_service.h"
#include "core/utils/hi_constant.h"

namespace quelt {
namespace {

constexpr const char* kMonitorRegion = "monitor_progress_indicator";

// Key and label are the same digits; the combo's callback later turns the key back into a number
// with toInt().
ChoiceCombo::Items numberItems(const std::vector<int>& values) {
  ChoiceCombo::Items out;
  for (int v : values) out.emplace_back(std::to_string(v), std::to_string(v));
  return out;
}

// stoi stops at the first character that is not part of the number, so "30s" gives 30; text with
// no leading number, or one too large for int, gives 0.
int toInt(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

BasicSetting::BasicSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::basic),
      _interval([this](const std::string& v) { _c->basic.changeAutoScan(toInt(v)); }),
      _threads([this](const std::string& v) { _c->basic.changeThreadCount(toInt(v)); }),
      _timeout([this](const std::string& v) { _c->basic.changeScanConnectTimeout(toInt(v)); }),
      _theme([this](const std::string& v) { _c->basic.changeTheme(v); }),
      _language([this](const std::string& v) { _c->basic.changeLanguage(v); }),
      _tempUnit([this](const std::string& v) {
        auto c = _c;
        spawn(c->basic.changeTempUnit(toInt(v)), "change temperature unit");
      }),
      _closeAction([this](const std::string& v) { _c->basic.changeCloseAction(toInt(v)); }),
      _autoScan([this](bool on) { _c->basic.switchAutoScanLoop(on); }) {
  // Equal columns are what make addRow()'s spans of 1 and 3 come out as a quarter and three
  // quarters.
  _grid.set_column_homogeneous(true);
  _grid.set_row_spacing(18);
  _grid.set_column_spacing(16);
  column().pack_start(_grid, Gtk::PACK_SHRINK);

  // 1. The interval, with the automatic scan's switch beside it.
  auto* interval = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  interval->pack_start(_interval, Gtk::PACK_SHRINK);
  interval->pack_start(_autoScan, Gtk::PACK_SHRINK);
  bindLabel(_autoScanText, "启用");
  interval->pack_start(_autoScanText, Gtk::PACK_SHRINK);
  bindAccessibleName(_interval, "自动扫描间隔");
  bindAccessibleName(_autoScan, "启用");
  addRow(0, "自动扫描间隔", *interval);

  // 2 to 6: the drop-downs.
  bindAccessibleName(_threads, "线程数量");
  addRow(1, "线程数量", _threads, "线程数量说明");
  bindAccessibleName(_timeout, "扫描超时");
  addRow(2, "扫描超时", _timeout);
  bindAccessibleName(_theme, "主题");
  addRow(3, "主题", _theme);
  bindAccessibleName(_language, "语言");
  addRow(4, "语言", _language);
  bindAccessibleName(_tempUnit, "温度单位");
  addRow(5, "温度单位", _tempUnit);

  // 7. The monitor row: the log folder, and while a monitor log runs its
  // progress with the stop button.
  auto* monitor = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("folder-open-symbolic", Gtk::ICON_SIZE_BUTTON);
    auto* text = Gtk::manage(new Gtk::Label());
    bindLabel(*text, "日志路径");
    box->pack_start(*icon, Gtk::PACK_SHRINK);
    box->pack_start(*text, Gtk::PACK_SHRINK);
    _logPath.add(*box);
    bindAccessibleName(_logPath, "日志路径");
    _logPath.signal_clicked().connect([this] {
      auto c = _c;
      spawn(c->basic.openMonitorLogPath(), "open monitor log path");
    });
  }
  {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    _progress.get_style_context()->add_class("quelt-monitor-progress");
    bindLabel(_stopText, "停止日志");
    box->pack_start(_progress, Gtk::PACK_SHRINK);
    box->pack_start(_stopText, Gtk::PACK_SHRINK);
    _stopLog.add(*box);
    bindAccessibleName(_stopLog, "停止日志");
    // The page calls show_all() on the tab's slot, which would reveal this button with no log
    // running; its visibility belongs to refreshMonitor(). The flag also keeps show_all() from
    // reaching the button's content, so the box is shown by hand on the next line.
    _stopLog.set_no_show_all(true);
    box->show_all();
    _stopLog.signal_clicked().connect([this] {
      auto c = _c;
      spawn(c->basic.stopMonitorLog(), "stop monitor log");
    });
  }
  monitor->pack_start(_logPath, Gtk::PACK_SHRINK);
  monitor->pack_start(_stopLog, Gtk::PACK_SHRINK);
  addRow(6, "日志监控", *monitor);

  // 8. One chip per machine family the scan may look for; both may be off.
  auto* chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  const auto& families = HiConstant::scanMachineTypeListTxt();
  // Stops at the shorter of the chip array and the family list; a chip left over keeps a null
  // button, which refresh() skips.
  for (std::size_t i = 0; i < _chips.size() && i < families.size(); ++i) {
    Chip& chip = _chips[i];
    chip.key = families[i].key;
    chip.button = Gtk::manage(new Gtk::ToggleButton());
    chip.button->get_style_context()->add_class("quelt-scan-chip");
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    chip.icon = Gtk::manage(new Gtk::Image());
    auto* label = Gtk::manage(new Gtk::Label());
    bindLabel(*label, families[i].value);
    bindAccessibleName(*chip.button, families[i].value);
    box->pack_start(*chip.icon, Gtk::PACK_SHRINK);
    box->pack_start(*label, Gtk::PACK_SHRINK);
    chip.button->add(*box);
    const std::string key = chip.key;
    Gtk::ToggleButton* button = chip.button;
    // The connection is kept so that refresh() can block it while it sets the button's state.
    chip.toggled = chip.button->signal_toggled().connect(
        [this, key, button] { _c->basic.toggleScanMachineType(key, button->get_active()); });
    chips->pack_start(*chip.button, Gtk::PACK_SHRINK);
  }
  addRow(7, "扫描机器类型", *chips, "勾选要扫描的矿机协议；都勾选则混扫（先 Orvane 再蚂蚁）");

  // 9. What a close of the window does.
  bindAccessibleName(_closeAction, "关闭行为");
  addRow(8, "关闭行为", _closeAction);

  // Comes last because it writes to the chips and labels built above; it also makes the first
  // attempt to bind the monitor region.
  refresh();
}

BasicSetting::~BasicSetting() {
  // The fleet's regions can outlive this tab, and the callback bound there captures this.
  _monitorRegion.disconnect();
  for (auto& chip : _chips) chip.toggled.disconnect();
}

Gtk::Label* BasicSetting::addRow(int row, const std::string& labelKey, Gtk::Widget& control,
                                 const std::string& helpKey) {
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->get_style_context()->add_class("quelt-setting-row-label");
  bindLabel(*label, labelKey);
  head->pack_start(*label, Gtk::PACK_SHRINK);
  if (!helpKey.empty()) {
    auto* help = Gtk::manage(new Gtk::Image());
    help->set_from_icon_name("help-circle-symbolic", Gtk::ICON_SIZE_MENU);
    bindTooltip(*help, helpKey);
    bindAccessibleName(*help, helpKey);
    head->pack_start(*help, Gtk::PACK_SHRINK);
  }
  head->set_valign(Gtk::ALIGN_CENTER);
  control.set_valign(Gtk::ALIGN_CENTER);
  // Start alignment keeps the control at its natural width instead of stretching it over the three
  // columns it spans.
  control.set_halign(Gtk::ALIGN_START);
  _grid.attach(*head, 0, row, 1, 1);
  _grid.attach(control, 1, row, 3, 1);
  return label;
}

// Item lists are rebuilt on each call: labels made with tr() are plain strings, which no text
// binding updates as it does the row labels.
void BasicSetting::refresh() {
  auto& basic = _c->basic;
  auto& places = PlaceService::to();

  const bool autoScan = basic.autoScanOn();
  _interval.show(numberItems(places.autoScanOptions), std::to_string(places.autoScanSelectedValue));
  // The interval takes effect when the automatic scan is next switched on,
  // so it is chosen only while the scan is off.
  _interval.set_sensitive(basic.intervalSelectable());
  _autoScan.show(autoScan);
  bindTooltip(_autoScan, autoScan ? "启用" : "禁用");

  _threads.show(numberItems(places.threadCountOptions), std::to_string(places.threadCountSelectedValue));
  // The key stays the raw number while the label is formatted: an option of 3000 has the key
  // "3000", which is what toInt() needs on the way back.
  ChoiceCombo::Items timeouts;
  for (int ms : places.scanConnectTimeoutOptions)
    timeouts.emplace_back(std::to_string(ms), scanTimeoutLabel(ms));
  _timeout.show(timeouts, std::to_string(places.scanConnectTimeoutSelectedValue));

  ChoiceCombo::Items themes;
  for (const auto& t : basic.themeModeList) themes.emplace_back(t, t);
  _theme.show(themes, basic.themeModeName);
  ChoiceCombo::Items languages;
  for (const auto& l : HiConstant::languageDropdownItems()) languages.emplace_back(l.key, l.value);
  _language.show(languages, basic.languageCode);
  ChoiceCombo::Items units;
  for (const auto& [unit, label] : basic.tempUnitList) units.emplace_back(std::to_string(unit), label);
  _tempUnit.show(units, std::to_string(basic.tempUnit));
  ChoiceCombo::Items closes;
  for (const auto& [action, key] : basic.closeActionList)
    closes.emplace_back(std::to_string(action), tr(key));
  _closeAction.show(closes, std::to_string(basic.closeAction));

  for (auto& chip : _chips) {
    if (!chip.button) continue;
    // Any key but "orvane" shows the Antminer state, so a further family would need its own case
    // here.
    const bool on = chip.key == "orvane" ? basic.scanOrvaneSelected() : basic.scanAntminerSelected();
    // set_active() emits toggled when the state changes; without the block, a repaint would run
    // toggleScanMachineType() as if the chip had been pressed.
    chip.toggled.block();
    chip.button->set_active(on);
    chip.toggled.unblock();
    chip.icon->set_from_icon_name(on ? "check-circle-filled-symbolic" : "circle-outline-symbolic",
                                  Gtk::ICON_SIZE_BUTTON);
  }

  // Looked up again on each refresh, so a fleet port registered or replaced after this tab was
  // built is still picked up.
  followFleetRegions();
  refreshMonitor();
}

void BasicSetting::followFleetRegions() {
  auto fleet = Registry::instance().tryFind<FleetSettingsPort>();
  // Nothing to do when the port is the one already bound, or when there was none and still is
  // none. A known port without a live connection goes on, so a monitorRegions() that gave null
  // earlier is asked again.
  if (fleet == _fleet.lock() && (_monitorRegion.connected() || !fleet)) return;
  _monitorRegion.disconnect();
  // Held weakly, so the tab does not keep the port alive; an expired port locks to null and so
  // differs from a newly registered one.
  _fleet = fleet;
  if (!fleet) return;
  if (RefreshRegions* regions = fleet->monitorRegions())
    _monitorRegion = regions->bind(kMonitorRegion, [this] { refreshMonitor(); });
}

// Runs from refresh() and from the fleet's region, so it touches just the progress text and the
// stop button, clearing one and hiding the other when no log is active.
void BasicSetting::refreshMonitor() {
  auto& basic = _c->basic;
  const bool active = basic.monitorActive();
  _progress.set_text(active ? basic.monitorProgressText() : "");
  _stopLog.set_visible(active);
}

}  // namespace quelt

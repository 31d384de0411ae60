/*
 * Builds the settings page and keeps it in step with the view model. The constructor creates the
 * widgets once; from then on refresh() alone derives texts, visibility and sensitivity from the
 * view model, and each listener in _links just calls it. User input goes the other way: the mode
 * radios call changeUsageMode, the two rows open their pages, and the scan button starts a
 * coroutine through runSettingAction. The _syncing flag separates the two directions, so that
 * drawing the mode is not taken for a choice by the user.
 */
#include "core/mvvm/setting/views/setting_page.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/main/views/compact_app_bar.h"

namespace quelt {
namespace {

// Holds a share of the actions in the coroutine frame until work has finished, because work runs
// on that object and does not own it.
Task<void> holdWhile(std::shared_ptr<CompactSettingActions> actions, Task<void> work) {
  auto keep = std::move(actions);
  co_await std::move(work);
}

// A row that opens a page: its text and a chevron.
void buildRow(Gtk::Button& row, Gtk::Label& label) {
  row.get_style_context()->add_class("quelt-compact-row");
  row.set_relief(Gtk::RELIEF_NONE);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  label.set_halign(Gtk::ALIGN_START);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  box->pack_start(label, Gtk::PACK_EXPAND_WIDGET);
  auto* chevron = Gtk::manage(new Gtk::Image());
  chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  box->pack_end(*chevron, Gtk::PACK_SHRINK);
  row.add(*box);
}

}  // namespace

// The raw pointer is taken first because the order in which function arguments are evaluated is
// not fixed: the shared pointer may already be moved from when the action is called.
void runSettingAction(std::shared_ptr<CompactSettingActions> actions, Task<void> (CompactSettingActions::*action)(),
                      const char* name) {
  auto* a = actions.get();
  spawn(holdWhile(std::move(actions), (a->*action)()), name);
}

SettingPage::SettingPage(std::shared_ptr<CompactScreen> screen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _screen(std::move(screen)) {
  ensureCompactStyle();
  set_name("SettingPage");
  // Paired with detachScreen in the destructor; a page built without a screen skips both.
  if (_screen) _vm->attachScreen(_screen);
  _actions = std::make_shared<CompactSettingActions>(_vm.get());

  _bar = std::make_unique<CompactAppBar>("设置", false, false, 20);
  pack_start(*_bar, Gtk::PACK_SHRINK);
  _progress.get_accessible()->set_name("scanning");
  // Keeps a show_all() on a parent from revealing the bar; only pulse() shows it.
  _progress.set_no_show_all(true);
  pack_start(_progress, Gtk::PACK_SHRINK);

  Gtk::RadioButton::Group group = _offline.get_group();
  _online.set_group(group);
  bindButtonLabel(_offline, "离线模式");
  bindButtonLabel(_online, "在线模式");
  for (auto [radio, mode] : {std::pair{&_offline, 0}, std::pair{&_online, 1}}) {
    radio->set_margin_start(16);
    radio->set_margin_top(6);
    radio->set_margin_bottom(6);
    const int m = mode;
    radio->signal_toggled().connect([this, radio, m] {
      // A mode change toggles both radios of the group, the one switched off as well as the one
      // switched on. Only the active one reports, so one click gives one changeUsageMode call.
      if (_syncing || !radio->get_active()) return;
      _vm->changeUsageMode(m);
    });
    pack_start(*radio, Gtk::PACK_SHRINK);
  }
  for (auto* d : {&_modeDivider, &_placeDivider, &_segmentDivider}) {
    d->set_margin_start(20);
    d->set_margin_end(20);  // about nine tenths of the width
  }
  pack_start(_modeDivider, Gtk::PACK_SHRINK);
  buildRow(_placeRow, _placeLabel);
  _placeRow.signal_clicked().connect([this] { _actions->openPlaces(); });
  pack_start(_placeRow, Gtk::PACK_SHRINK);
  pack_start(_placeDivider, Gtk::PACK_SHRINK);
  buildRow(_segmentRow, _segmentLabel);
  _segmentRow.signal_clicked().connect([this] { _actions->openSegments(); });
  pack_start(_segmentRow, Gtk::PACK_SHRINK);
  pack_start(_segmentDivider, Gtk::PACK_SHRINK);
  bindButtonLabel(_scan, "开始扫描");
  _scan.set_halign(Gtk::ALIGN_CENTER);
  _scan.set_margin_top(16);
  _scan.get_style_context()->add_class("suggested-action");
  _scan.signal_clicked().connect([this] { runSettingAction(_actions, &CompactSettingActions::startScan, "compact-scan"); });
  pack_start(_scan, Gtk::PACK_SHRINK);
  // refresh() decides whether these are visible, and a show_all() on a parent must not override
  // it. The flag also stops show_all() on the rows themselves, so their contents are shown by hand
  // below.
  for (auto* w : std::initializer_list<Gtk::Widget*>{&_placeRow, &_placeDivider, &_segmentRow, &_segmentDivider, &_scan})
    w->set_no_show_all(true);
  _placeRow.get_child()->show_all();
  _segmentRow.get_child()->show_all();

  auto* vm = &*_vm;
  _links.push_back(vm->usageMode.listen([this](const int&) { refresh(); }));
  _links.push_back(vm->isScanning.listen([this](const bool&) { refresh(); }));
  _links.push_back(vm->currentPlace.listen([this](const std::optional<Place>&) { refresh(); }));
  _links.push_back(vm->placeList.listen([this](const std::vector<Place>&) { refresh(); }));
  _links.push_back(vm->regions.bind(SettingViewModel::kCurrentPlaceRegion, [this] { refresh(); }));
  _links.push_back(I18n::instance().signalLanguageChanged().connect([this] { refresh(); }));
  refresh();
}

// The handlers and the timer capture this, so they are cut before the members go away. The screen
// is detached while _vm still exists.
SettingPage::~SettingPage() {
  for (auto& c : _links) c.disconnect();
  _pulse.disconnect();
  if (_screen) _vm->detachScreen(_screen.get());
}

// Called at every refresh, so it must bear repeated calls with the same value: a running timer is
// kept and not doubled. The bar moves every 100 ms until the timer is disconnected.
void SettingPage::pulse(bool on) {
  if (!on) {
    _pulse.disconnect();
    _progress.hide();
    return;
  }
  _progress.show();
  if (!_pulse.connected())
    _pulse = Glib::signal_timeout().connect(
        [this] {
          _progress.pulse();
          return true;
        },
        100);
}

void SettingPage::refresh() {
  const bool scanning = _vm->isScanning.get();
  pulse(scanning);
  // set_active() emits toggled before it returns, so the flag needs to cover just this one call.
  _syncing = true;
  (_vm->usageMode.get() == 1 ? _online : _offline).set_active(true);
  _syncing = false;
  const bool offline = _vm->usageMode.get() != 1;
  const auto& place = _vm->currentPlace.get();
  // Any mode but 1 counts as offline. In mode 0 without a place, the place row shows " - " while
  // the segment row and the scan button stay hidden; in mode 1 all three are hidden.
  const bool withPlace = offline && place.has_value();
  _placeLabel.set_text(tr("当前场地") + " : " + (place ? place->placeName.value_or("") : std::string(" - ")));
  _segmentLabel.set_text(tr("扫描网段") + " : " + (place ? place->placeName.value_or("") : std::string()));
  _placeRow.set_visible(offline);
  _placeDivider.set_visible(offline);
  _segmentRow.set_visible(withPlace);
  _segmentDivider.set_visible(withPlace);
  // Tests the button's own flag before it is set below, so the lookup happens when the button goes
  // from hidden to shown, not at each refresh.
  if (withPlace && !_scan.get_visible()) {
    // The button looks the home view model up when it is built, so the scan
    // (and the list it reloads) has one.
    Registry::instance().tryFind<HomeViewModel>();
  }
  _scan.set_visible(withPlace);
  _scan.set_sensitive(!scanning);
}

}  // namespace quelt

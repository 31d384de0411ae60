/*
 * Builds the page that edits the IP segments of the current place, and redraws the whole row list
 * when the segments, the place or the language change. User input leaves through the view model
 * (check boxes) or through coroutines on a shared actions object (add, count, delete). The
 * handlers do not touch the rows themselves: rebuild() draws them again from the view model when
 * one of the connections in _links fires.
 */
#include "core/mvvm/setting/views/scan_network_config_page.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/mvvm/main/views/compact_app_bar.h"
#include "core/mvvm/setting/views/setting_page.h"
#include "core/utils/log/logger.h"

namespace quelt {
namespace {

// The coroutine owns a share of the actions, so they outlive the page if it is closed while the
// deletion is still waiting. The segment comes by value for the same reason: the row that held it
// may be gone by then.
Task<void> deleteSegment(std::shared_ptr<CompactSettingActions> actions, std::string segment) {
  auto a = std::move(actions);
  co_await a->doDelSegment(std::move(segment));
}

Task<void> countTargets(std::shared_ptr<CompactSettingActions> actions, std::string placeId, std::string segment) {
  auto a = std::move(actions);
  co_await a->showIpCount(std::move(placeId), std::move(segment));
}

}  // namespace

ScanNetworkConfigPage::ScanNetworkConfigPage() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  ensureCompactStyle();
  set_name("ScanNetworkConfigPage");
  get_style_context()->add_class("quelt-compact-page");
  _actions = std::make_shared<CompactSettingActions>(_vm.get());
  _bar = std::make_unique<CompactAppBar>("扫描网段", true);
  _add = &_bar->addIconAction("list-add-symbolic", "新增");
  _add->signal_clicked().connect([this] { runSettingAction(_actions, &CompactSettingActions::doAddSegment, "add-segment"); });
  pack_start(*_bar, Gtk::PACK_SHRINK);
  setLabelPixelSize(_header, 20);
  _header.set_halign(Gtk::ALIGN_START);
  _header.set_margin_start(16);
  _header.set_margin_top(4);
  _header.set_margin_bottom(8);
  _header.set_ellipsize(Pango::ELLIPSIZE_END);
  pack_start(_header, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), Gtk::PACK_SHRINK);
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.add(_list);
  _scroller.set_vexpand(true);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
  popOnEscape(*this);

  // Each handler captures this, so its connection is kept for the destructor to cut. rebuild()
  // reads all its data afresh, which lets the four sources share it.
  _links.push_back(_vm->regions.bind(SettingViewModel::kNetworkSegmentList, [this] { rebuild(); }));
  _links.push_back(_vm->networkSegmentMap.listen([this](const auto&) { rebuild(); }));
  _links.push_back(_vm->currentPlace.listen([this](const std::optional<Place>&) { rebuild(); }));
  _links.push_back(I18n::instance().signalLanguageChanged().connect([this] { rebuild(); }));
  rebuild();
}

ScanNetworkConfigPage::~ScanNetworkConfigPage() {
  for (auto& c : _links) c.disconnect();
}

// Drops the old rows and makes new ones, so pointers taken from rows() hold only until the next
// call. The row widgets are managed and belong to _list; removing them there is why _rows must be
// cleared too.
void ScanNetworkConfigPage::rebuild() {
  const auto& place = _vm->currentPlace.get();
  _header.set_text(tr("场地") + ": " + (place ? place->placeName.value_or("") : std::string()));
  for (auto* child : _list.get_children()) _list.remove(*child);
  _rows.clear();
  const auto group = _vm->getCurrentSegment();
  // Without a current group, or with no list in it, the page keeps its header and shows no rows.
  if (group && group->segmentList) {
    for (const Segment& s : *group->segmentList) {
      const std::string text = s.segment.value_or("");
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
      row->set_margin_start(12);
      row->set_margin_end(8);
      row->set_margin_top(2);
      row->set_margin_bottom(2);
      auto* check = Gtk::manage(new Gtk::CheckButton());
      // Set before the toggled handler is connected, otherwise filling the row would call
      // enableSegment as if the user had clicked.
      check->set_active(s.enable.value_or(false));
      check->get_accessible()->set_name(text);
      check->signal_toggled().connect([this, check, text] {
        const bool on = check->get_active();
        logger().info("点击了复选框: " + text + " value : [" + (on ? "true" : "false") + "]");
        _vm->enableSegment(text, on);
      });
      row->pack_start(*check, Gtk::PACK_SHRINK);
      auto* button = Gtk::manage(new Gtk::Button(text));
      button->set_relief(Gtk::RELIEF_NONE);
      button->set_halign(Gtk::ALIGN_START);
      bindTooltip(*button, "IP数量");
      button->signal_clicked().connect([this, text] {
        // Looked up at the click, not when the row is built.
        const std::string placeId = _vm->currentPlaceId();
        logger().info("扫描网段, 当前场地: " + placeId + " 点击了: " + text + " ");
        spawn(countTargets(_actions, placeId, text), "segment-count");
      });
      row->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
      auto* remove = Gtk::manage(new Gtk::Button());
      remove->set_relief(Gtk::RELIEF_NONE);
      remove->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
      remove->get_style_context()->add_class("quelt-compact-error-icon");
      bindTooltip(*remove, "删除");
      remove->get_accessible()->set_name(tr("删除") + " " + text);
      remove->signal_clicked().connect([this, text] { spawn(deleteSegment(_actions, text), "delete-segment"); });
      row->pack_end(*remove, Gtk::PACK_SHRINK);
      _list.pack_start(*row, Gtk::PACK_SHRINK);
      _rows.push_back({check, button, remove, text});
    }
  }
  // New widgets start hidden, so each rebuild has to show them.
  _list.show_all();
}

}  // namespace quelt

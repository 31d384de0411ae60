/*
 * Lets the user pick grid filter options in a modal card, working on a draft in the controller
 * until Apply is pressed. show() copies the active filter into the draft, waits for the options to
 * load, then opens the card on the opener's layer stack and stays suspended until that layer
 * closes. The card builds its chips once; each toggle goes to the controller's draft, and
 * repaint() then sets the chips from that draft. Clear and Apply run as coroutines that may
 * outlast the card, so they check a shared alive flag before touching it.
 */
#include "core/mvvm/pc_home/widgets/sheet_page/grid_filter_sheet_page.h"

#include <algorithm>

#include "core/i18n/text_binding.h"
#include "core/mvvm/pc_home/view/pc_home_page_screen.h"
#include "core/platform/registry.h"
#include "core/style/app_colors.h"
#include "core/utils/log/logger.h"
#include "core/widget/modal_sheet_title.h"

namespace quelt {

namespace {

// As equal specificity lets the later rule win, :checked has to stay below the option's :hover
// rule for a chosen option to keep its fill under the pointer.
constexpr const char* kCss = R"css(
.quelt-filter-card {
  background-color: @quelt_surface;
  border-radius: 16px;
  box-shadow: 0 4px 12px alpha(black, 0.35);
}
.quelt-filter-title { font-size: 20px; font-weight: 700; }
.quelt-filter-heading { font-size: 16px; font-weight: 700; }
.quelt-filter-group-title { font-weight: 700; color: alpha(@quelt_on_surface, 0.8); }
.quelt-filter-none { color: alpha(@quelt_on_surface, 0.5); }
.quelt-filter-option, .quelt-filter-option:hover {
  border: 1px solid alpha(@quelt_outline, 0.5);
  border-radius: 8px;
  padding: 4px 12px;
  background-image: none;
  background-color: transparent;
  box-shadow: none;
}
.quelt-filter-option:checked {
  background-color: @quelt_secondary_container;
  color: @quelt_on_secondary_container;
  border-color: @quelt_secondary_container;
}
.quelt-filter-apply, .quelt-filter-apply:hover {
  background-image: none;
  background-color: @quelt_primary;
  color: @quelt_on_primary;
  border: none;
  border-radius: 20px;
  padding: 6px 20px;
}
.quelt-filter-apply label { color: @quelt_on_primary; }
.quelt-filter-clear, .quelt-filter-clear:hover {
  background-image: none;
  background-color: transparent;
  border: 1px solid @quelt_outline;
  border-radius: 20px;
  padding: 6px 20px;
}
)css";

using M = MachineGridFilterModel;

}  // namespace

// One row per group, in display order: the title, whether it is shown untranslated, the list key,
// the draft member with the chosen options, and whether the options are looked up in the text
// tables. The same list key finds the options and the counts, names the group in
// toggleDraftFilterOption() and indexes the chips, so it has to match the controller's keys
// exactly.
const std::vector<GridFilterSheetPage::Group>& GridFilterSheetPage::groups() {
  static const std::vector<Group> table = {
      {"矿工号", false, "workers", &M::workers, true},
      {"机器类型", false, "machineTypes", &M::machineTypes, true},
      {"类型", false, "types", &M::types, true},
      {"cpu型号", false, "cpus", &M::cpus, true},
      {"工作状态", false, "workStates", &M::workStates, true},
      {"Softoff", true, "softoffs", &M::softoffs, false},
      {"工作模式", false, "workModes", &M::workModes, true},
      {"协议", false, "protocols", &M::protocols, true},
      {"固件版本", false, "vers", &M::vers, false},
  };
  return table;
}

// Counts are looked up by the raw option, not its translation. With a count of 3 for "A" the label
// is "A (3)"; an option without a count gets "(0)".
std::string GridFilterSheetPage::chipLabel(const std::string& option, const std::map<std::string, std::int64_t>& counts,
                                           bool lookUp) {
  auto it = counts.find(option);
  const std::int64_t n = it == counts.end() ? 0 : it->second;
  return (lookUp ? tr(option) : option) + " (" + std::to_string(n) + ")";
}

Gtk::Widget* GridFilterSheetPage::chipGroup(const std::map<std::string, std::int64_t>& counts,
                                            std::function<void(const std::string&, bool)> onToggle,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& chosen, const std::string& title,
                                            bool lookUpOptions) {
  // A group without options is not drawn at all; the caller has to expect nullptr here.
  if (options.empty()) return nullptr;
  auto* group = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto* heading = Gtk::manage(new Gtk::Label(title));
  heading->set_xalign(0);
  heading->get_style_context()->add_class("quelt-filter-group-title");
  group->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* flow = Gtk::manage(new Gtk::FlowBox());
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_column_spacing(8);
  flow->set_row_spacing(8);
  flow->set_max_children_per_line(30);
  for (const auto& option : options) {
    auto* chip = Gtk::manage(new Gtk::ToggleButton(chipLabel(option, counts, lookUpOptions)));
    chip->get_style_context()->add_class("quelt-filter-option");
    // Set the initial state before the handler is connected, so that building a chosen chip does
    // not report a toggle.
    chip->set_active(std::find(chosen.begin(), chosen.end(), option) != chosen.end());
    chip->get_accessible()->set_name(chip->get_label());
    // The chip keeps its own copy of the raw option, since the label carries the translation and
    // the count. GTK runs the deleter when the chip goes or the value is replaced.
    chip->set_data("quelt-option", new std::string(option), +[](gpointer p) { delete static_cast<std::string*>(p); });
    chip->signal_toggled().connect([chip, option, onToggle] {
      // The mark sits on the chip because this function is static and knows no dialog; while it is
      // set, the change comes from a repaint and not from the user.
      if (chip->get_data("quelt-painting")) return;
      if (onToggle) onToggle(option, chip->get_active());
    });
    flow->add(*chip);
  }
  group->pack_start(*flow, Gtk::PACK_SHRINK);
  return group;
}

// ---------------------------------------------------------------------------

GridFilterSheetDialog::GridFilterSheetDialog(std::shared_ptr<PcHomeController> controller,
                                             std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _controller(std::move(controller)), _onClose(std::move(close)) {
  installAppStyle(kCss);
  set_name("GridFilterSheetDialog");
  get_style_context()->add_class("quelt-filter-card");
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_accessible()->set_role(Atk::ROLE_DIALOG);
  bindAccessibleName(*this, "筛选");

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->set_margin_start(24);
  header->set_margin_end(12);
  header->set_margin_top(12);
  header->set_margin_bottom(12);
  auto* title = Gtk::manage(new Gtk::Label());
  bindLabel(*title, "筛选");
  title->get_style_context()->add_class("quelt-filter-title");
  title->set_xalign(0);
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  _close.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  _close.set_relief(Gtk::RELIEF_NONE);
  _close.set_tooltip_text("Close");
  setAccessible(_close, "Close", ATK_ROLE_PUSH_BUTTON);
  header->pack_end(_close, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);

  // Only the body scrolls, and only vertically; the header and the footer are packed outside the
  // scroller, so Clear and Apply stay in view with a long list.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _body.set_margin_start(24);
  _body.set_margin_end(24);
  _body.set_margin_top(16);
  _body.set_margin_bottom(16);
  _scroll.add(_body);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);

  auto* footer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  footer->set_halign(Gtk::ALIGN_END);
  footer->set_margin_start(24);
  footer->set_margin_end(24);
  footer->set_margin_top(12);
  footer->set_margin_bottom(16);
  bindButtonLabel(_clear, "清空");
  bindAccessibleName(_clear, "清空");
  _clear.get_style_context()->add_class("quelt-filter-clear");
  bindButtonLabel(_apply, "应用");
  bindAccessibleName(_apply, "应用");
  _apply.get_style_context()->add_class("quelt-filter-apply");
  footer->pack_start(_clear, Gtk::PACK_SHRINK);
  footer->pack_start(_apply, Gtk::PACK_SHRINK);
  pack_start(*footer, Gtk::PACK_SHRINK);

  _close.signal_clicked().connect([this] {
    if (_onClose) _onClose();
  });
  _clear.signal_clicked().connect([this] {
    // The copy of the shared flag outlives the dialog, so the coroutine can still read it after
    // the dialog has been destroyed.
    auto alive = _alive;
    auto controller = _controller;
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda, which is gone after this statement while the coroutine
    // may still be suspended.
    spawn(
        [](std::shared_ptr<PcHomeController> c, std::shared_ptr<bool> alive, GridFilterSheetDialog* self) -> Task<void> {
          auto cleared = c->clearAllGridFilters();
          co_await std::move(cleared);
          // The card stays open after clearing, so its chips have to be set again from the draft;
          // if it was closed during the wait, there is nothing left to paint.
          if (*alive) self->repaint();
        }(controller, alive, this),
        "filter-clear");
  });
  _apply.signal_clicked().connect([this] {
    auto alive = _alive;
    auto controller = _controller;
    spawn(
        [](std::shared_ptr<PcHomeController> c, std::shared_ptr<bool> alive, GridFilterSheetDialog* self) -> Task<void> {
          auto applied = c->applyDraftGridFilter();
          co_await std::move(applied);
          // Close only after the filter has been applied, and only if the user has not closed the
          // card in the meantime.
          if (*alive && self->_onClose) self->_onClose();
        }(controller, alive, this),
        "filter-apply");
  });
  build();
}

// Tells the coroutines of Clear and Apply still under way that their self pointer is no longer
// valid.
GridFilterSheetDialog::~GridFilterSheetDialog() { *_alive = false; }

// Runs once, from the constructor, so the options and the counts in the labels stay as they were
// on opening; later repaints change only which chips are pressed.
void GridFilterSheetDialog::build() {
  auto* heading = Gtk::manage(new Gtk::Label());
  bindLabel(*heading, "基础筛选");
  heading->set_xalign(0);
  heading->get_style_context()->add_class("quelt-filter-heading");
  _body.pack_start(*heading, Gtk::PACK_SHRINK);
  const auto& options = _controller->filterOptions();
  const auto& counts = _controller->filterOptionCounts();
  // These stand in for a key the controller has no entry for: missing counts make every label end
  // in "(0)", and missing options make chipGroup() return nullptr.
  static const std::vector<std::string> noOptions;
  static const std::map<std::string, std::int64_t> noCounts;
  for (const auto& g : GridFilterSheetPage::groups()) {
    auto o = options.find(g.listKey);
    auto c = counts.find(g.listKey);
    const std::string listKey = g.listKey;
    auto* group = GridFilterSheetPage::chipGroup(
        c == counts.end() ? noCounts : c->second,
        [this, listKey](const std::string& option, bool selected) {
          // The draft is changed first and the chips are then set from it, so what they show is
          // what the controller holds, even if it changes more than the one option.
          _controller->toggleDraftFilterOption(listKey, option, selected);
          repaint();
        },
        o == options.end() ? noOptions : o->second, _controller->draftGridFilter().*(g.draft),
        g.fixedTitle ? std::string(g.title) : tr(g.title), g.lookUpOptions);
    // Past this check o is a valid iterator: a missing key would have passed the empty list and
    // given no group, so o->second may be used below.
    if (!group) continue;
    _groupsShown.push_back(listKey);
    // Index the chips for the repaint.
    const auto& list = o->second;
    std::size_t i = 0;
    // The flow box is the last child because chipGroup() packs it after the heading. A change to
    // that layout has to be followed here.
    auto* flow = dynamic_cast<Gtk::FlowBox*>(static_cast<Gtk::Box*>(group)->get_children().back());
    // FlowBox wraps each chip in a FlowBoxChild, hence the extra step. The children come in the
    // order they were added, so for the options "A" and "B" the first chip is filed under "A" and
    // the second under "B".
    for (auto* child : flow->get_children()) {
      auto* fc = dynamic_cast<Gtk::FlowBoxChild*>(child);
      if (auto* chip = fc ? dynamic_cast<Gtk::ToggleButton*>(fc->get_child()) : nullptr; chip && i < list.size())
        _chips[{listKey, list[i++]}] = chip;
    }
    _body.pack_start(*group, Gtk::PACK_SHRINK);
  }
  if (_groupsShown.empty()) {
    auto* none = Gtk::manage(new Gtk::Label());
    bindLabel(*none, "暂无可用筛选项");
    none->set_xalign(0);
    none->get_style_context()->add_class("quelt-filter-none");
    _body.pack_start(*none, Gtk::PACK_SHRINK);
    _none = none;
  }
  _body.show_all();
}

// Brings every chip into line with the draft. The chips of all groups share one map, so each pass
// skips those with another list key.
void GridFilterSheetDialog::repaint() {
  const auto& draft = _controller->draftGridFilter();
  for (const auto& g : GridFilterSheetPage::groups()) {
    const auto& chosen = draft.*(g.draft);
    for (auto& [key, chip] : _chips) {
      if (key.first != g.listKey) continue;
      const bool on = std::find(chosen.begin(), chosen.end(), key.second) != chosen.end();
      if (chip->get_active() == on) continue;
      // set_active() emits the toggled signal before it returns. Without the mark the handler
      // would send the change to the draft again and start another repaint from within this one;
      // any non-null value serves as the mark.
      chip->set_data("quelt-painting", reinterpret_cast<void*>(1));
      chip->set_active(on);
      chip->set_data("quelt-painting", nullptr);
    }
  }
}

// Gives nullptr for an option that has no chip, including one in a group that was not drawn.
Gtk::ToggleButton* GridFilterSheetDialog::chip(const std::string& listKey, const std::string& option) const {
  auto it = _chips.find({listKey, option});
  return it == _chips.end() ? nullptr : it->second;
}

std::vector<std::string> GridFilterSheetDialog::shownGroups() const { return _groupsShown; }

// ---------------------------------------------------------------------------

Task<void> GridFilterSheetPage::show(Gtk::Widget& opener, std::shared_ptr<bool> openerAlive) {
  auto controller = Registry::instance().tryFind<PcHomeController>();
  if (!controller) co_return;
  // Each opening starts from the filter in force, so choices left unapplied last time are dropped.
  // This has to come before the card is made, as the card reads the draft while building.
  controller->setDraftGridFilter(controller->activeGridFilter());
  auto loaded = controller->loadGridFilterOptions();
  co_await std::move(loaded);
  // The opener may have gone during the wait. The flag is tested first because the reference must
  // not be used once it is false.
  if (!*openerAlive || !opener.get_realized()) co_return;
  LayerStack* stack = layerStackOf(opener);
  if (!stack) co_return;
  logger().info("打开筛选 Dialog");
  // The close action has to exist before open() returns the handle it needs. Sharing the handle
  // lets the action see the value stored later.
  auto handle = std::make_shared<LayerHandle>(0);
  auto close = [stack, handle] { stack->close(*handle); };
  auto* card = new GridFilterSheetDialog(controller, close);
  // The card takes 90% of the stack's height but at least 200: a stack 1000 high gives 900, one
  // 150 high gives 200 and not 135.
  auto size = [stack, card] {
    card->set_size_request(GridFilterSheetDialog::kWidth,
                           std::max(200, static_cast<int>(stack->get_allocated_height() * 0.9)));
  };
  // The signal connected below reports only later allocations, so the first size is set here.
  size();
  LayerOptions options;
  options.card = card;
  options.onBarrierTap = close;
  options.onEscape = close;
  *handle = stack->open(card, std::move(options));
  if (auto* root = stack->rootOf(*handle)) root->get_accessible()->set_name("Dismiss");
  // track_obj ties the slot to the card: if the card is destroyed first, the slot is dropped with
  // it and cannot resize a dead widget.
  auto resized = stack->signal_size_allocate().connect(sigc::track_obj([size](Gtk::Allocation&) { size(); }, *card));
  auto closed = stack->closed(*handle);
  // Whichever way the layer is closed, the coroutine resumes here, so whoever awaits show()
  // continues only after the sheet has closed.
  co_await closed;
  resized.disconnect();
}

}  // namespace quelt

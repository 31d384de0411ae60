/*
 * Builds two dropdown chips on top of the places service: one picks the current place, the other
 * switches that place's segments. Each chip hands its base class a function that builds the panel
 * from the service's present data, so the lines are made from what the service holds at that
 * moment. A click on a place closes the panel and then asks the service to change place; a toggled
 * segment tells the service and then asks for a refresh. The place chip also listens to the
 * service and to the language to keep its own text current, whereas the segment chip's label is
 * fixed apart from translation.
 */
#include "core/mvvm/pc_home/widgets/place_selector_chips.h"

#include "core/i18n/i18n.h"
#include "core/i18n/text_binding.h"
#include "core/service/place_service.h"
#include "core/style/app_colors.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

constexpr const char* kCss = R"css(
.quelt-chip-line, .quelt-chip-line:hover {
  border: none;
  border-radius: 4px;
  padding: 4px 8px;
  background-image: none;
  box-shadow: none;
}
/* The light theme's primary is too pale for text on white: the current
   line's text takes the primary mixed into the text colour. */
.quelt-chip-line.current { background-color: alpha(@quelt_primary, 0.35); }
.quelt-chip-line.current label { font-weight: 700; color: mix(@quelt_primary, @quelt_on_surface, 0.6); }
.quelt-chip-line.current image { color: mix(@quelt_primary, @quelt_on_surface, 0.6); }
.quelt-chip-empty { padding: 8px; color: alpha(@quelt_on_surface, 0.6); }
)css";

// Shown in place of the list when there is nothing to choose. The label is managed, so the
// container that takes it owns it.
Gtk::Widget* emptyText(const std::string& key) {
  auto* label = Gtk::manage(new Gtk::Label(tr(key)));
  label->get_style_context()->add_class("quelt-chip-empty");
  label->set_line_wrap(true);
  label->set_xalign(0);
  return label;
}

Gtk::Label* lineLabel(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_xalign(0);
  label->set_single_line_mode(true);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------

PlaceSelectorChip::PlaceSelectorChip()
    : ChipDropdownPanel([this](std::function<void()> close, std::function<void()>) {
        // Choosing a place ends the panel, so close is passed on and the refresh function is left
        // unused; the segment chip does the opposite.
        return buildPanel(std::move(close));
      }) {
  installAppStyle(kCss);
  setChip(_text);
  _text.set_single_line_mode(true);
  _text.set_ellipsize(Pango::ELLIPSIZE_END);
  _text.set_max_width_chars(24);
  _watch = PlaceService::to().currentPlaceValue.listen([this](const std::optional<Place>&) { repaint(); });
  // The chip's text is put together from translated pieces rather than bound to a single key, so a
  // language change has to rebuild it.
  _language = I18n::instance().signalLanguageChanged().connect([this] { repaint(); });
  repaint();
}

PlaceSelectorChip::~PlaceSelectorChip() {
  // Both callbacks capture this, and the service and the language source can outlive the chip.
  _watch.disconnect();
  _language.disconnect();
}

// No current place, a place without a name and an empty name all end in the same translated "未选择".
// A place named "A" gives the translated "场地" followed by ": A".
std::string PlaceSelectorChip::chipText() {
  auto place = PlaceService::to().currentPlace();
  std::string name = place && place->placeName ? *place->placeName : "";
  if (name.empty()) name = tr("未选择");
  return tr("场地") + ": " + name;
}

void PlaceSelectorChip::repaint() {
  _text.set_text(chipText());
  get_accessible()->set_name(_text.get_text());
}

Gtk::Widget* PlaceSelectorChip::buildPanel(std::function<void()> close) {
  auto& places = PlaceService::to();
  // A copy, so the loop does not depend on the holder's list staying as it is.
  const auto list = places.placeList.get();
  if (list.empty()) return emptyText("暂无场地,请前往设置页添加");
  const std::string current = places.currentPlaceId();
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  for (const auto& place : list) {
    const std::string id = place.id.value_or("");
    // A place without an id becomes "", and the empty check keeps it from matching an empty
    // current id, which would mark it as chosen when no place is.
    const bool isCurrent = !id.empty() && id == current;
    auto* line = Gtk::manage(new Gtk::Button());
    line->set_relief(Gtk::RELIEF_NONE);
    line->get_style_context()->add_class("quelt-chip-line");
    if (isCurrent) line->get_style_context()->add_class("current");
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(isCurrent ? "radio-checked-symbolic" : "radio-symbolic", Gtk::ICON_SIZE_MENU);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    const std::string name = place.placeName.value_or("");
    row->pack_start(*lineLabel(name), Gtk::PACK_EXPAND_WIDGET);
    line->add(*row);
    setAccessible(*line, name, ATK_ROLE_RADIO_BUTTON);
    // Everything is captured by value because the loop's locals are gone by the time of the click.
    line->signal_clicked().connect([close, id, isCurrent] {
      close();
      // Choosing the current place again, or one without an id, just closes the panel.
      if (isCurrent || id.empty()) return;
      try {
        PlaceService::to().changeCurrentPlace(id);
      } catch (const std::exception& e) {
        logger().error(std::string("切换场地失败: ") + e.what());
      }
    });
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return column;
}

// ---------------------------------------------------------------------------

SegmentSelectorChip::SegmentSelectorChip()
    : ChipDropdownPanel([this](std::function<void()>, std::function<void()> refresh) {
        return buildPanel(std::move(refresh));
      }) {
  installAppStyle(kCss);
  setChip(_text);
  bindLabel(_text, "网段");
  _text.set_single_line_mode(true);
  bindAccessibleName(*this, "网段");
}

Gtk::Widget* SegmentSelectorChip::buildPanel(std::function<void()> refresh) {
  auto& places = PlaceService::to();
  // Segments belong to a place, so without a current one the list counts as empty and the hint is
  // shown.
  const auto segments = places.currentPlace() ? places.segmentList() : std::vector<Segment>{};
  if (segments.empty()) return emptyText("暂无网段,请前往设置页添加");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  for (const auto& segment : segments) {
    const std::string text = segment.segment.value_or("");
    // The description is for display only: "10.0.1" with the description "hall" shows as "10.0.1
    // hall", while the service is still called with "10.0.1".
    std::string shown = text;
    if (segment.desc && !segment.desc->empty()) shown += "  " + *segment.desc;
    // The whole line is the check box: a tap anywhere on it switches the
    // segment, as its box does.
    auto* line = Gtk::manage(new Gtk::CheckButton());
    line->get_style_context()->add_class("quelt-chip-line");
    line->add(*lineLabel(shown));
    // Set before the toggled handler is connected, so building the panel does not report the
    // initial state to the service as a change.
    line->set_active(segment.enable.value_or(false));
    line->get_accessible()->set_name(shown);
    line->signal_toggled().connect([line, text, refresh] {
      // The service gets the new state before refresh is called, and the line is not touched after
      // that.
      PlaceService::to().enableSegment(text, line->get_active());
      refresh();
    });
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return column;
}

}  // namespace quelt

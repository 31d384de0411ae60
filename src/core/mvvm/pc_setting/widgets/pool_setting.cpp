/*
 * Draws the pool presets as a column of cards, and rebuilds the whole column on every refresh
 * instead of updating cards in place. The presets come from PlaceService; a card's buttons hand
 * their own copy of the preset to the controller's pools part. Because a rebuild destroys the
 * focused button, refresh notes which card and button had the focus first, and gives it to the
 * matching new button at the end.
 */
#include "core/mvvm/pc_setting/widgets/pool_setting.h"

#include <algorithm>

#include "core/mvvm/pc_setting/controller/pc_setting_controller.h"
#include "core/service/place_service.h"

namespace quelt {
namespace {

// A card row: a fixed label (not looked up) and its value on one line.
Gtk::Label* cardLine(const std::string& label, const std::string& value) {
  return ellipsisLabel(label + value);
}

}  // namespace

PoolSetting::PoolSetting(std::shared_ptr<PcSettingController> controller)
    : SettingTab(std::move(controller), settingRegion::pool) {
  column().pack_start(*descriptionLabel("创建矿池描述"), Gtk::PACK_SHRINK);
  column().pack_start(*tabActionRow(addNewButton([this] { _c->pools.openPoolSheet(); })), Gtk::PACK_SHRINK);
  column().pack_start(_list, Gtk::PACK_SHRINK);
  refresh();
}

void PoolSetting::refresh() {
  // Where the keyboard focus was: which card and which of its buttons.
  int focusCard = -1, focusButton = -1;
  // While the constructor runs the tab is in no window yet, so the cast gives null and no focus is
  // looked for.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  std::vector<std::vector<Gtk::Button*>> buttons;

  // This search has to come before the cards are deleted, since the focus pointer may belong to
  // one of them.
  for (std::size_t i = 0; i < _cards.size(); ++i)
    if (focus && focus->is_ancestor(*_cards[i])) focusCard = static_cast<int>(i);
  if (focusCard >= 0)
    if (auto* b = dynamic_cast<Gtk::Button*>(focus)) {
      // Same order as the {edit, copy, del} list pushed below: focusButton is an index into that
      // list, so the two must change together.
      const auto names = {"edit", "copy", "delete"};
      int n = 0;
      for (const char* name : names) {
        if (b->get_name() == name) focusButton = n;
        ++n;
      }
    }

  // Deleting a managed card also takes it out of _list, along with its buttons and their handlers.
  for (auto* card : _cards) delete card;
  _cards.clear();
  for (const auto& preset : PlaceService::to().poolList.get()) {
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    card->get_style_context()->add_class("quelt-pool-card");
    auto* text = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* name = ellipsisLabel(preset.name.value_or(""));
    name->get_style_context()->add_class("quelt-pool-card-name");
    text->pack_start(*name, Gtk::PACK_SHRINK);
    text->pack_start(*cardLine("Worker: ", preset.worker.value_or("")), Gtk::PACK_SHRINK);
    text->pack_start(*cardLine("Pool 1: ", preset.pool1.value_or("")), Gtk::PACK_SHRINK);
    text->pack_start(*cardLine("Pool 2: ", preset.pool2.value_or("")), Gtk::PACK_SHRINK);
    text->pack_start(*cardLine("Pool 3: ", preset.pool3.value_or("")), Gtk::PACK_SHRINK);
    // The same mask whatever the password, so not even its length shows.
    auto* password = Gtk::manage(new Gtk::Label(std::string("Password: ") + kPasswordMask));
    password->set_xalign(0);
    text->pack_start(*password, Gtk::PACK_SHRINK);
    card->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);

    auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    actions->set_valign(Gtk::ALIGN_CENTER);
    // The handlers capture the preset by value, because the loop's reference is gone by the time
    // of a click.
    auto* edit =
        iconButton("document-edit-symbolic", "编辑条目", [this, preset] { _c->pools.openPoolSheet(preset); });
    auto* copy = iconButton("edit-copy-symbolic", "复制条目", [this, preset] { _c->pools.copyPool(preset); });
    auto* del = iconButton(
        "user-trash-symbolic", "删除条目",
        [this, preset] {
          auto c = _c;
          spawn(c->pools.delPool(preset), "delete pool");
        },
        true);
    edit->set_name("edit");
    copy->set_name("copy");
    del->set_name("delete");
    actions->pack_start(*edit, Gtk::PACK_SHRINK);
    actions->pack_start(*copy, Gtk::PACK_SHRINK);
    actions->pack_start(*del, Gtk::PACK_SHRINK);
    card->pack_start(*actions, Gtk::PACK_SHRINK);
    _list.pack_start(*card, Gtk::PACK_SHRINK);
    card->show_all();
    _cards.push_back(card);
    buttons.push_back({edit, copy, del});
  }

  if (focusCard >= 0 && !buttons.empty()) {
    // If the last of three cards had the focus and was deleted, focusCard is 2 and two cards
    // remain, so min(2, 1) picks the new last card. A focusButton still at -1 is clamped to 0, the
    // edit button.
    const auto& b = buttons[std::min<std::size_t>(focusCard, buttons.size() - 1)];
    b[std::clamp(focusButton, 0, 2)]->grab_focus();
  }
}

}  // namespace quelt

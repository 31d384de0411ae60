#pragma once
// The pool presets tab: one card per preset (its name, worker, three pool
// addresses and the masked password) with edit, copy and delete buttons.

#include <memory>
#include <vector>

#include "core/mvvm/pc_setting/widgets/setting_widgets.h"

namespace quelt {

class PoolSetting : public SettingTab {
 public:
  explicit PoolSetting(std::shared_ptr<PcSettingController> controller);
  void refresh() override;
  int cardCount() const { return static_cast<int>(_cards.size()); }
  Gtk::Widget* card(int index) const { return _cards[index]; }

 private:
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 12};
  std::vector<Gtk::Widget*> _cards;
};

}  // namespace quelt

#include "core/mvvm/binding/initial_binding.h"

namespace quelt {

// The compact view models register themselves here with their screens.
void MainBinding::dependencies() {}
void HomeBinding::dependencies() {}
void ReportBinding::dependencies() {}
void SettingBinding::dependencies() {}

void InitialBinding::dependencies() {
  MainBinding::dependencies();
  HomeBinding::dependencies();
  ReportBinding::dependencies();
  SettingBinding::dependencies();
}

}  // namespace quelt

#include "core/mvvm/binding/initial_binding.h"

namespace quelt {

// Each binding is defined beside its view model (mvvm/*/bindings); they run
// here in this order when the top-level view starts, and create nothing.
void InitialBinding::dependencies() {
  MainBinding::dependencies();
  HomeBinding::dependencies();
  ReportBinding::dependencies();
  SettingBinding::dependencies();
}

}  // namespace quelt

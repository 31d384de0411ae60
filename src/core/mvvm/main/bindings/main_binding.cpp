/*
 * Registers the factory for the view model that holds the compact frame's page choice.
 */
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/main/controllers/main_view_model.h"

namespace quelt {

void MainBinding::dependencies() {
  Registry::instance().lazyPut<MainViewModel>([] { return std::make_shared<MainViewModel>(); });
}

}  // namespace quelt

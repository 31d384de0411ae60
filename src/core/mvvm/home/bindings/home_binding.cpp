/*
 * Registers a factory for the home view model, shared so detached loads can hold it.
 */
#include "core/mvvm/binding/initial_binding.h"
#include "core/mvvm/home/controllers/home_view_model.h"

namespace quelt {

void HomeBinding::dependencies() {
  Registry::instance().lazyPut<HomeViewModel>([] { return std::make_shared<HomeViewModel>(); });
}

}  // namespace quelt

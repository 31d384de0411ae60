#pragma once
// The floating message bar at the bottom of the window: a text, an optional
// action and a close icon; it goes by itself after four seconds.

#include "core/mvvm/pc_home/controller/pc_home_screen.h"
#include "core/shell/layer_stack.h"

namespace quelt {

LayerHandle showSnackBar(LayerStack& stack, SnackBarRequest request);

}  // namespace quelt

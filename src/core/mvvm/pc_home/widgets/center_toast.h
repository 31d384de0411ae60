#pragma once
// A short message in the middle of the window that goes by itself: a layer
// of the toast band that lets every click through.

#include <chrono>
#include <string>

#include "core/shell/layer_stack.h"

namespace quelt {

LayerHandle showCenterToast(LayerStack& stack, const std::string& text,
                            std::chrono::milliseconds duration = std::chrono::seconds(2));

}  // namespace quelt

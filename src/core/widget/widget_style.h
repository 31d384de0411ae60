#pragma once
// The style of the shared widgets: one sheet on the default screen, below the
// theme's own (the theme's named colours win over the fallbacks defined
// here). Every shared widget installs it when it is first built.

namespace quelt {

void ensureWidgetStyle();

}  // namespace quelt

#pragma once
// The files the application ships under assets/ (icons, images). They are
// looked for beside the working directory (a checkout, as the host program
// finds its icon), then under the bundle's data folder, then in the source
// tree the program was built from (tests, which run in temporary folders).

#include <string>

namespace quelt {

// The path of "assets/..." that exists, or the first candidate when none does.
std::string assetPath(const std::string& relative);

// Makes the application's own symbolic icons (assets/icons/symbolic) known
// to the icon theme, beside the desktop's. Idempotent.
void installAppIcons();

}  // namespace quelt

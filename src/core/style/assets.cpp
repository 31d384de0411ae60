#include "core/style/assets.h"

#include <gtkmm.h>

#include <filesystem>
#include <vector>

namespace quelt {
namespace {
// The folder of the assets inside the bundle's "data" folder, as the host
// program names it.
constexpr const char* kBundleAssetFolder = "quelt_assets";
}  // namespace

std::string assetPath(const std::string& relative) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  std::vector<fs::path> candidates = {cwd / relative, cwd / "data" / kBundleAssetFolder / relative};
#ifdef QUELT_SOURCE_DIR
  candidates.push_back(fs::path(QUELT_SOURCE_DIR) / relative);
#endif
  for (const auto& c : candidates)
    if (fs::exists(c, ec)) return c.string();
  return candidates.front().string();
}

void installAppIcons() {
  static bool installed = false;
  if (installed) return;
  auto theme = Gtk::IconTheme::get_default();
  if (!theme) return;
  installed = true;
  theme->append_search_path(assetPath("assets/icons/symbolic"));
}

}  // namespace quelt

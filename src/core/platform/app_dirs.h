#pragma once
// Where the application keeps its files.

#include <filesystem>

namespace quelt {

// The application-support directory: $XDG_DATA_HOME/com.example.quelt_app, or
// ~/.local/share/com.example.quelt_app when XDG_DATA_HOME is unset, empty or
// not absolute. It is created on first use with mode 0700 (and narrowed to
// 0700 when it exists with wider rights), because it holds the database, the
// settings and the key that protects stored passwords. Read from the
// environment at every call, so tests that move HOME see the new place.
// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path applicationSupportDir();

// The same path, without creating anything.
std::filesystem::path applicationSupportPath();

}  // namespace quelt

#pragma once
// The bindings: each registers, to be created at its first lookup, what its
// page needs (the compact view models); an existing registration always
// keeps its first instance. Defined in mvvm/*/bindings, headless.

namespace quelt {

struct MainBinding {
  static void dependencies();
};
struct HomeBinding {
  static void dependencies();
};
struct ReportBinding {
  static void dependencies();
};
struct SettingBinding {
  static void dependencies();
};

// Given once at start-up: the main, home, report and settings bindings, in
// this order.
struct InitialBinding {
  static void dependencies();
};

}  // namespace quelt

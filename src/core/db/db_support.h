#pragma once
// Small pieces shared by the data-access objects.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelt {

// The id of the current place, which every grid query is limited to. The
// places service installs the real source at start-up; until then (and in
// tests that install none) it is the empty text.
using PlaceIdSource = std::function<std::string()>;
void setCurrentPlaceIdSource(PlaceIdSource source);
std::string currentPlaceIdForQueries();

// A database diagnostics line: "[diag-db] op=" + op + " " + detail.
void logDiagDb(std::string_view op, std::string_view detail);

// Tells a batch save, on the database thread, that the session that started
// it has been replaced. Copies share one counter; a token is stale once the
// counter has moved past the generation it was taken at.
class SessionGeneration {
 public:
  SessionGeneration() : _counter(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  // Starts a new session: every token taken before becomes stale.
  std::uint64_t advance() { return ++*_counter; }
  std::uint64_t current() const { return _counter->load(); }
  // A check for the current session, safe to call on any thread.
  std::function<bool()> staleCheck() const {
    auto c = _counter;
    auto mine = c->load();
    return [c, mine]() { return c->load() != mine; };
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> _counter;
};

// Text with the blanks at both ends removed.
std::string trimBlanks(std::string_view s);

}  // namespace quelt

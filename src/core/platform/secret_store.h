#pragma once
// Protection at rest of the passwords the application must send again later
// (web logins, pool passwords): AES-256-GCM with one random key.
//
// The key lives in the platform's secret service (libsecret) when one
// answers on the session bus; on a headless machine it lives in a file with
// owner-only permissions in the application-support directory. A protected
// value is the prefix kPrefix followed by base64 of nonce, ciphertext and
// tag; anything else is a value an earlier store left in the clear, which
// reveal() gives back as it stands so it can be re-protected.

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/platform/cipher.h"
#include "core/platform/task.h"

namespace quelt {

class ProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  static constexpr std::string_view kPrefix = "qenc1:";
  static constexpr const char* kKeyFileName = ".password_key";

  static SecretStore& instance();

  // Loads (or creates) the key once; later calls share the first loading.
  // The work runs on a thread of its own, never on the main loop, since the
  // secret service may take a while (or ask the operator to unlock it). A
  // failed loading is dropped so that a later call tries again.
  Completion<void> init(std::filesystem::path appSupportDir);
  // The same, on the calling thread (the database thread, tests).
  void initBlocking(const std::filesystem::path& appSupportDir);

  bool ready() const;
  // "secret-service" or "file", once ready.
  std::string keySource() const;

  // Thread-safe. Throws ProtectionError when there is no key or sealing
  // fails; the caller must then not store the value at all.
  std::string protect(std::string_view clear) const;
  // Thread-safe. A value without the prefix is returned unchanged. Throws
  // ProtectionError for a protected value that this key cannot open.
  std::string reveal(std::string_view stored) const;
  static bool isProtected(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

  // Tests: forget the key and use the secret service only when allowed.
  void resetForTests(bool allowSecretService = false);

 private:
  SecretStore() = default;

  mutable std::mutex _m;
  std::optional<cipher::Key> _key;
  std::string _source;
  bool _allowSecretService = true;
  std::optional<Completion<void>> _loading;
  std::jthread _loader;
};

}  // namespace quelt

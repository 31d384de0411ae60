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
//
// A key, once made, is never replaced: values sealed with it would become
// unreadable. Both the service's key and a key file are tried when a value
// is opened (a service that was slow once used to leave a key file behind),
// new values are sealed with the service's key when it gave one, and a
// marker file records that the key lives in the service, so that a run in
// which the service does not answer makes no new key but goes without
// protection (and says so) until the service is back.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  static constexpr const char* kServiceMarkerName = ".password_key_in_secret_service";

  // How the store reaches the platform's secret service; tests give their
  // own.
  struct ServiceAccess {
    virtual ~ServiceAccess() = default;
    // Whether a service is there to ask, bounded by limit.
    virtual bool answers(std::chrono::milliseconds limit) = 0;
    // The stored key text, none when the service holds none; throws
    // ProtectionError when the service fails.
    virtual std::optional<std::string> lookup() = 0;
    virtual bool store(const std::string& encodedKey) = 0;
  };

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
  // ProtectionError for a protected value that no key of this run opens.
  std::string reveal(std::string_view stored) const;
  static bool isProtected(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

  // Thread-safe. A stored password could not be opened (where: what it
  // belongs to). The first call of a run logs it and leaves a notice for the
  // window (operator_notices.h); later calls only count.
  void noteUnreadable(const std::string& where);
  // Whether noteUnreadable was called in this run.
  bool hasUnreadable() const;

  // Ends the loader thread (at exit): a secret service that still holds it
  // is cancelled.
  void shutdown();

  // Tests: forget the key and use the secret service only when allowed
  // (through `service` when one is given).
  void resetForTests(bool allowSecretService = false, std::shared_ptr<ServiceAccess> service = nullptr);

 private:
  SecretStore() = default;

  mutable std::mutex _m;
  std::optional<cipher::Key> _key;       // seals; opens first
  std::vector<cipher::Key> _otherKeys;   // open what an earlier run sealed with them
  std::string _source;
  bool _allowSecretService = true;
  std::shared_ptr<ServiceAccess> _service;
  bool _unreadableNoted = false;
  std::optional<Completion<void>> _loading;
  std::jthread _loader;
};

}  // namespace quelt

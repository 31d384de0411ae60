#pragma once
// AES-256-GCM sealing of short secrets (OpenSSL 3), and the base64 text form
// the sealed bytes are stored in.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quelt::cipher {

using Key = std::array<unsigned char, 32>;

class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes from the operating system's random source; throws CipherError.
std::string randomBytes(std::size_t count);
Key randomKey();

// nonce (12 bytes) + ciphertext + tag (16 bytes). Throws CipherError.
std::string seal(const Key& key, std::string_view plain, std::string_view associated = {});
// The plain text, or none when the bytes were not sealed with this key (or
// were changed since).
std::optional<std::string> open(const Key& key, std::string_view sealed, std::string_view associated = {});

std::string base64Encode(std::string_view bytes);
// None for text that is not strict base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace quelt::cipher

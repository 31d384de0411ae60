/*
 * Seals and opens short byte strings with AES-256-GCM through OpenSSL's EVP interface, and
 * converts bytes to and from base64. seal() writes nonce, ciphertext and tag as one string, and
 * open() cuts the same layout apart, so the two must change together. Failures of the library or
 * the random source throw CipherError, while input that does not open or decode gives an empty
 * optional.
 */
#include "core/platform/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace quelt::cipher {
namespace {

constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Ctx newCtx() {
  Ctx c(EVP_CIPHER_CTX_new());
  if (!c) throw CipherError("cannot create a cipher context");
  return c;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// A count of 0 returns an empty string without asking the random source.
std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw CipherError("the random source failed");
  return out;
}

Key randomKey() {
  Key k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw CipherError("the random source failed");
  return k;
}

std::string seal(const Key& key, std::string_view plain, std::string_view associated) {
  // A fresh nonce for each call: GCM breaks down when a nonce is used twice with the same key.
  // Sealing the same text again therefore gives different bytes.
  std::string nonce = randomBytes(kNonceLen);
  auto ctx = newCtx();
  int len = 0;
  // The order matters: choose the cipher, set the nonce length, then hand over key and nonce.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1)
    throw CipherError("cannot start AES-256-GCM");
  // A null output buffer marks the input as associated data. It is covered by the tag but not
  // stored, so open() needs the same value again. It has to go in before the text.
  if (!associated.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(associated), static_cast<int>(associated.size())) != 1)
    throw CipherError("AES-256-GCM failed");
  std::string out = nonce;
  // GCM does not pad, so 5 bytes of text give 12 + 5 + 16 = 33 bytes.
  out.resize(kNonceLen + plain.size() + kTagLen);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kNonceLen;
  int written = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, bytes(plain), static_cast<int>(plain.size())) != 1)
      throw CipherError("AES-256-GCM failed");
    written = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), dst + written, &len) != 1) throw CipherError("AES-256-GCM failed");
  written += len;
  // The tag exists only after the final call.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, dst + written) != 1)
    throw CipherError("AES-256-GCM failed");
  out.resize(kNonceLen + written + kTagLen);
  return out;
}

std::optional<std::string> open(const Key& key, std::string_view sealed, std::string_view associated) {
  // The shortest valid input is 28 bytes, a nonce and a tag around an empty text.
  if (sealed.size() < static_cast<std::size_t>(kNonceLen + kTagLen)) return std::nullopt;
  auto nonce = sealed.substr(0, kNonceLen);
  auto body = sealed.substr(kNonceLen, sealed.size() - kNonceLen - kTagLen);
  // Copied because the control call below takes a pointer to non-const data.
  std::string tag(sealed.substr(sealed.size() - kTagLen));
  auto ctx = newCtx();
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1)
    throw CipherError("cannot start AES-256-GCM");
  if (!associated.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(associated), static_cast<int>(associated.size())) != 1)
    return std::nullopt;
  std::string out(body.size() + 16, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!body.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(body), static_cast<int>(body.size())) != 1) return std::nullopt;
    written = len;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1) return std::nullopt;
  // The decrypted bytes in out are unverified until this call succeeds, so nothing is returned
  // before it.
  if (EVP_DecryptFinal_ex(ctx.get(), dst + written, &len) != 1) return std::nullopt;  // tag mismatch
  written += len;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64Encode(std::string_view in) {
  // One byte more than the text, for the NUL that EVP_EncodeBlock appends: 4 input bytes need 8
  // characters and a buffer of 9.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(in), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Checked here because EVP_DecodeBlock itself skips white space around the text.
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::string out(3 * text.size() / 4 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(text), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; drop them.
  std::size_t pad = 0;
  // "TQ==" decodes to n = 3 with pad = 2, which leaves 1 byte.
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace quelt::cipher

/*
 * Builds a self-submitting login page, stores it in a file closed to other users, and derives the
 * short texts a token login needs. The values placed in the page go through the escaping function
 * before they join the markup. The file writer keeps one descriptor from its checks to the last
 * byte, so what was checked is also what is written. The answer parser and the digest share no
 * state with the rest, and failures there and in the writer surface as exceptions.
 */
#include "core/mvvm/pc_home/controller/machine_web_page.h"

#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/platform/bounded_json.h"

namespace quelt {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it on every way out, exceptions included. Copying is ruled out
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }
  // Closes now, so that a failing close is reported.
  void close() {
    const int fd = _fd;
    // Cleared before the close, so the destructor does not close the number again when this method
    // throws.
    _fd = -1;
    if (::close(fd) != 0) throwErrno("close");
  }

 private:
  int _fd;
};

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source text: the "&" of a reference just added is not seen again, so "<"
  // gives "&lt;" and not "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string buildAutoLoginPage(const std::string& ip, const std::string& username, const std::string& password) {
  std::string page;
  page += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Login</title>\n</head>\n<body>\n";
  page += "<form id=\"autoLoginForm\" action=\"" + htmlEscape("http://" + ip + "/dashboard.cgi") +
          "\" method=\"post\">\n";
  page += "<input type=\"hidden\" name=\"username\" value=\"" + htmlEscape(username) + "\">\n";
  page += "<input type=\"hidden\" name=\"password\" value=\"" + htmlEscape(password) + "\">\n";
  page += "</form>\n";
  page += "<script>setTimeout(function () { document.getElementById('autoLoginForm').submit(); }, 50);</script>\n";
  page += "</body>\n</html>\n";
  return page;
}

std::filesystem::path autoLoginPagePath() {
  return std::filesystem::path(g_get_tmp_dir()) / "tolvek_orvane_miner_M4T.html";
}

void writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes) {
  const std::string p = path.string();
  int fd = -1;
  // Two tries: a link or a file that is not ours is removed after the first.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    // O_NOFOLLOW turns a link at the path into ELOOP, and O_NONBLOCK turns a FIFO without a reader
    // into ENXIO where the open would otherwise block. O_TRUNC is left out because the file has
    // not been checked yet.
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      // A link, or a FIFO that no one reads: removed and made anew.
      if ((errno == ELOOP || errno == ENXIO) && attempt == 0 && ::unlink(p.c_str()) == 0) continue;
      throwErrno("open " + p);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      throwErrno("fstat " + p);
    }
    // Only a plain file that this user owns and nothing else links to is
    // written in place; truncating anything else would reach what it is.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
      ::close(fd);
      // The loop makes its second try only while the descriptor is negative.
      fd = -1;
      if (attempt == 0 && ::unlink(p.c_str()) == 0) continue;
      throw std::system_error(std::make_error_code(std::errc::file_exists),
                              p + " is not a regular file of this user");
    }
  }
  Fd file(fd);
  // The mode given to open counts only for a file it creates, so a file that was there already
  // needs this call.
  if (::fchmod(file.get(), 0600) != 0) throwErrno("fchmod " + p);
  if (::ftruncate(file.get(), 0) != 0) throwErrno("ftruncate " + p);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked; `done` moves on by what was taken and the loop
    // sends the rest.
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("write " + p);
    }
    done += static_cast<std::size_t>(n);
  }
  file.close();
}

std::string parseRoundNumBody(std::string_view body) {
  const auto open = body.find('{');
  const auto close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    throw std::runtime_error("the answer holds no JSON map");
  std::string text;
  // White space goes everywhere, inside quoted texts too: {"auth": "x y",} becomes {"auth":"xy",}
  // here and {"auth":"xy"} after the next step.
  for (char c : body.substr(open, close - open + 1))
    if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ",}") == 0) text.erase(text.size() - 2, 1);
  const auto j = parseBoundedJson(text);
  if (!j.is_object()) throw std::runtime_error("the answer is not a JSON map");
  const auto auth = j.find("auth");
  const auto code = j.find("code");
  if (auth == j.end() || !auth->is_string()) throw std::runtime_error("the answer has no text \"auth\"");
  // "code" is required as a sign of a complete answer, though only "auth" is returned.
  if (code == j.end() || !code->is_string()) throw std::runtime_error("the answer has no text \"code\"");
  return auth->get<std::string>();
}

std::string passwordDigestPrefix(std::string_view password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first, so 12 of the 32 digest bytes fill the 24 digits.
  for (unsigned int i = 0; i < length && out.size() < 24; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace quelt

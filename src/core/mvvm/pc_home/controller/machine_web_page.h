#pragma once
// The pieces of opening a machine's web page that do not need the screen:
// the auto-login page of an Orvane machine, the file it is written to, and
// the Z83 login token made from the one-time value the machine hands out.

#include <filesystem>
#include <string>
#include <string_view>

namespace quelt {

// The text with &, <, >, " and ' as character references, safe inside an
// element and inside a quoted attribute.
std::string htmlEscape(std::string_view text);

// A page that posts the user name and password to the machine's dashboard
// login 50 ms after it has loaded. Every value is escaped: a hostile user
// name, password or address stays a value.
std::string buildAutoLoginPage(const std::string& ip, const std::string& username, const std::string& password);

// "tolvek_orvane_miner_M4T.html" in the system's temporary directory.
std::filesystem::path autoLoginPagePath();

// Writes the bytes to the path as a regular file that only its owner may
// read and write, replacing what was there: a symbolic link (never
// followed) or a file that is not a regular file of ours is removed first;
// an existing file of ours gets owner-only permissions before it is
// truncated and written. Throws std::system_error.
void writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes);

// The one-time value in a /get_auth.cgi body: the text from the first "{"
// to the last "}", without white space and without a comma before the
// closing brace, as a JSON map whose "auth" and "code" are texts. Throws
// when it is not.
std::string parseRoundNumBody(std::string_view body);

// The first 24 lower-case hexadecimal digits of the SHA-256 digest.
std::string passwordDigestPrefix(std::string_view password);

}  // namespace quelt

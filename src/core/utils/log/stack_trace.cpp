/*
 * Captures up to 64 return addresses of the calling thread and prints them as numbered lines with
 * C++ names made readable.
 */
#include "core/utils/log/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace quelt {
namespace {

// "lib.so(_ZN5quelt4mainEv+0x1c) [0x7f..]" -> "lib.so(quelt::main()+0x1c) [0x7f..]"
std::string demangleFrame(const char* frame) {
  std::string s(frame);
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol name, such as "app(+0x1c)", comes back as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  // Plain C names such as "main" cannot be demangled and keep their frame text.
  if (status != 0 || !name) return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

}  // namespace

std::string stackTraceText(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  std::string out;
  if (!symbols) return out;
  // Frame 0 is this function, so the caller is printed as "#0" when skip is 0.
  for (int i = 1 + skip; i < n; ++i) {
    if (!out.empty()) out.push_back('\n');
    out += "#" + std::to_string(i - 1 - skip) + " " + demangleFrame(symbols.get()[i]);
  }
  return out;
}

}  // namespace quelt

#pragma once
// The one GLib main loop of the process, and the ways other threads reach it.

#include <chrono>
#include <functional>
#include <string>

namespace quelt {

// Runs fn on the main loop (the default GLib main context) at a later turn.
// Safe to call from any thread. Exceptions thrown by fn are reported and
// swallowed: none may cross into GLib.
void postToMain(std::function<void()> fn);

// Runs fn once after the given delay on the main loop. Returns the GLib
// source id (0 never).
unsigned int runAfter(std::chrono::milliseconds delay, std::function<void()> fn);
void cancelSource(unsigned int sourceId);

// Reporting hook for failures that the platform layer swallows (escaping
// exceptions of detached tasks and callbacks). The logging layer installs the
// application logger here at start-up; until then lines go to standard error.
enum class PlatformLevel { info, warning, error };
using PlatformReporter = std::function<void(PlatformLevel, const std::string&)>;
void setPlatformReporter(PlatformReporter reporter);
void platformReport(PlatformLevel level, const std::string& message);

// Calls fn and reports instead of propagating anything it throws.
void invokeGuarded(const char* where, const std::function<void()>& fn) noexcept;

// The next-frame hook: the ui layer installs one that waits for the window's
// next rendered frame; without one (headless tests) "next frame" means the
// next turn of the loop.
using FrameScheduler = std::function<void(std::function<void()>)>;
void setFrameScheduler(FrameScheduler scheduler);
void runAfterNextFrame(std::function<void()> fn);

}  // namespace quelt

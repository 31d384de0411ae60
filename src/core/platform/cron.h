#pragma once
// A small cron scheduler on the main loop.
//
// Expressions have five fields (minute hour day-of-month month day-of-week)
// or six with a leading seconds field. Each field takes "*", numbers, ranges
// "a-b", lists "a,b" and steps "*/n" or "a-b/n". Day of week runs 1 Monday
// to 7 Sunday, and 0 is Sunday too. When both day fields are restricted a day
// matches if either does, as in classic cron.
//
// Times are local times of the process's clock (Clock::current()). The
// scheduler never sleeps for long: GLib timers count monotonic time, which
// stands still while the machine is suspended and ignores changes of the wall
// clock, so every wake-up re-reads the clock and re-arms from there.

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/platform/clock.h"

namespace quelt {

class CronFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class CronExpression {
 public:
  // Throws CronFormatError for anything it cannot read.
  static CronExpression parse(const std::string& text);

  // The first matching instant strictly after t, or none when no instant in
  // the next years matches (for example 30 February).
  std::optional<std::chrono::system_clock::time_point> nextAfter(std::chrono::system_clock::time_point t) const;

  bool hasSeconds() const { return _hasSeconds; }
  const std::string& text() const { return _text; }

 private:
  std::string _text;
  bool _hasSeconds = false;
  std::bitset<60> _seconds;
  std::bitset<60> _minutes;
  std::bitset<24> _hours;
  std::bitset<32> _daysOfMonth;  // 1..31
  std::bitset<13> _months;       // 1..12
  std::bitset<7> _daysOfWeek;    // 0 Sunday .. 6 Saturday
  bool _domRestricted = false;
  bool _dowRestricted = false;

  bool dayMatches(int dayOfMonth, int month, int weekday) const;
};

class CronScheduler {
 public:
  using JobId = std::uint64_t;

  CronScheduler();
  ~CronScheduler();
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  // The process-wide scheduler of the main loop.
  static CronScheduler& shared();

  // Adds a job that runs callback on the main loop at each matching instant.
  // Throws CronFormatError for a bad expression.
  JobId schedule(const std::string& expression, std::function<void()> callback);
  // Closes a job; false when no job has that id.
  bool cancel(JobId id);
  bool contains(JobId id) const { return _jobs.count(id) > 0; }
  std::size_t size() const { return _jobs.size(); }

  // Re-reads the clock, runs the jobs that came due since the last check and
  // re-arms the timer. The timer calls it; so can a resume handler or a test
  // that moved a fake clock.
  void poll();

  // A job whose instant was missed by more than this (the machine slept
  // through it, or the clock jumped over it) is skipped, not run late.
  static constexpr std::chrono::seconds kLateGrace{120};
  // The longest the scheduler sleeps before it looks at the clock again.
  static constexpr std::chrono::seconds kMaxSleep{30};

 private:
  struct Job {
    CronExpression expression;
    std::function<void()> callback;
    std::optional<std::chrono::system_clock::time_point> due;
  };

  void arm();

  std::map<JobId, Job> _jobs;
  JobId _nextId = 1;
  unsigned int _timer = 0;
  std::optional<std::chrono::system_clock::time_point> _lastCheck;
  bool _polling = false;
};

}  // namespace quelt

#include "core/platform/cron.h"

#include <ctime>
#include <sstream>
#include <vector>

#include "core/platform/main_loop.h"

namespace quelt {
namespace {

using SysTime = std::chrono::system_clock::time_point;

std::vector<std::string> splitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

int parseNumber(const std::string& s, const std::string& field) {
  if (s.empty() || s.size() > 4) throw CronFormatError("bad number '" + s + "' in cron field '" + field + "'");
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw CronFormatError("bad number '" + s + "' in cron field '" + field + "'");
    v = v * 10 + (c - '0');
  }
  return v;
}

// Sets the bits of one field; lo..hi is the accepted range of its values.
// Returns whether the field restricts anything (is not a bare "*").
template <std::size_t N>
bool parseField(const std::string& field, int lo, int hi, std::bitset<N>& bits) {
  if (field.empty()) throw CronFormatError("empty cron field");
  bool restricted = true;
  for (const auto& item : splitOn(field, ',')) {
    if (item.empty()) throw CronFormatError("empty item in cron field '" + field + "'");
    std::string range = item;
    int step = 1;
    auto slash = item.find('/');
    if (slash != std::string::npos) {
      range = item.substr(0, slash);
      step = parseNumber(item.substr(slash + 1), field);
      if (step < 1) throw CronFormatError("step 0 in cron field '" + field + "'");
    }
    int from = lo;
    int to = hi;
    if (range == "*") {
      if (field == "*") restricted = false;
    } else {
      auto dash = range.find('-');
      if (dash != std::string::npos) {
        from = parseNumber(range.substr(0, dash), field);
        to = parseNumber(range.substr(dash + 1), field);
      } else {
        from = parseNumber(range, field);
        // "5/15" means from 5 to the end in steps of 15.
        to = slash != std::string::npos ? hi : from;
      }
    }
    if (from < lo || to > hi || from > to)
      throw CronFormatError("value out of range in cron field '" + field + "'");
    for (int v = from; v <= to; v += step) bits.set(static_cast<std::size_t>(v));
  }
  return restricted;
}

std::tm localTm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

CronExpression CronExpression::parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  if (fields.size() != 5 && fields.size() != 6)
    throw CronFormatError("a cron expression needs five or six fields: '" + text + "'");
  CronExpression e;
  e._text = text;
  e._hasSeconds = fields.size() == 6;
  std::size_t i = 0;
  if (e._hasSeconds) {
    parseField(fields[i++], 0, 59, e._seconds);
  } else {
    e._seconds.set(0);
  }
  parseField(fields[i++], 0, 59, e._minutes);
  parseField(fields[i++], 0, 23, e._hours);
  e._domRestricted = parseField(fields[i++], 1, 31, e._daysOfMonth);
  parseField(fields[i++], 1, 12, e._months);
  std::bitset<8> dow;
  e._dowRestricted = parseField(fields[i++], 0, 7, dow);
  for (int d = 0; d < 7; ++d)
    if (dow.test(static_cast<std::size_t>(d))) e._daysOfWeek.set(static_cast<std::size_t>(d));
  if (dow.test(7)) e._daysOfWeek.set(0);  // 7 is Sunday as well as 0
  return e;
}

bool CronExpression::dayMatches(int dayOfMonth, int month, int weekday) const {
  if (!_months.test(static_cast<std::size_t>(month))) return false;
  bool dom = _daysOfMonth.test(static_cast<std::size_t>(dayOfMonth));
  bool dow = _daysOfWeek.test(static_cast<std::size_t>(weekday));
  if (_domRestricted && _dowRestricted) return dom || dow;
  return dom && dow;
}

std::optional<SysTime> CronExpression::nextAfter(SysTime t) const {
  const std::time_t after = std::chrono::system_clock::to_time_t(t);  // truncates to the second
  const std::tm start = localTm(after);
  std::tm day = start;
  day.tm_hour = 12;  // noon keeps the day arithmetic clear of DST shifts
  day.tm_min = 0;
  day.tm_sec = 0;
  // Eight years cover every leap-day pattern.
  for (int n = 0; n < 366 * 8; ++n) {
    std::tm d = day;
    d.tm_mday += n;
    d.tm_isdst = -1;
    std::mktime(&d);  // normalises the date and fills the week day
    if (!dayMatches(d.tm_mday, d.tm_mon + 1, d.tm_wday)) continue;
    // On the first day, wall times before the start cannot follow it.
    const bool today = n == 0;
    for (int h = today ? start.tm_hour : 0; h < 24; ++h) {
      if (!_hours.test(static_cast<std::size_t>(h))) continue;
      const bool thisHour = today && h == start.tm_hour;
      for (int m = thisHour ? start.tm_min : 0; m < 60; ++m) {
        if (!_minutes.test(static_cast<std::size_t>(m))) continue;
        const bool thisMinute = thisHour && m == start.tm_min;
        for (int s = thisMinute ? start.tm_sec : 0; s < 60; ++s) {
          if (!_seconds.test(static_cast<std::size_t>(s))) continue;
          std::tm c = d;
          c.tm_hour = h;
          c.tm_min = m;
          c.tm_sec = s;
          c.tm_isdst = -1;
          std::time_t when = std::mktime(&c);
          if (when == static_cast<std::time_t>(-1)) continue;
          // A wall time that the clock skips (spring forward) comes back
          // normalised into another hour; it does not match, so skip it.
          if (c.tm_hour != h || c.tm_min != m) continue;
          if (when > after) return std::chrono::system_clock::from_time_t(when);
        }
      }
    }
  }
  return std::nullopt;
}

CronScheduler::CronScheduler() = default;

CronScheduler::~CronScheduler() {
  if (_timer) cancelSource(_timer);
}

CronScheduler& CronScheduler::shared() {
  // Never destroyed: jobs live until the process ends.
  static CronScheduler* instance = new CronScheduler();
  return *instance;
}

CronScheduler::JobId CronScheduler::schedule(const std::string& expression, std::function<void()> callback) {
  Job job{CronExpression::parse(expression), std::move(callback), std::nullopt};
  job.due = job.expression.nextAfter(Clock::current().now());
  JobId id = _nextId++;
  _jobs.emplace(id, std::move(job));
  if (!_lastCheck) _lastCheck = Clock::current().now();
  arm();
  return id;
}

bool CronScheduler::cancel(JobId id) {
  bool erased = _jobs.erase(id) > 0;
  if (erased) arm();
  return erased;
}

void CronScheduler::poll() {
  if (_polling) return;  // a callback that polls again must not re-enter
  _polling = true;
  const SysTime now = Clock::current().now();
  const bool wentBack = _lastCheck && now < *_lastCheck;
  _lastCheck = now;

  std::vector<JobId> toRun;
  for (auto& [id, job] : _jobs) {
    if (wentBack) {
      // The clock was set back: instants computed from the later time may lie
      // too far ahead, so start again from the clock's new time.
      job.due = job.expression.nextAfter(now);
      continue;
    }
    if (!job.due || *job.due > now) continue;
    if (now - *job.due <= kLateGrace) toRun.push_back(id);
    // Re-armed from the current time, not from the old instant: a machine
    // that slept through several instants does not replay them.
    job.due = job.expression.nextAfter(now);
  }
  for (JobId id : toRun) {
    auto it = _jobs.find(id);
    if (it == _jobs.end()) continue;  // closed by an earlier callback
    auto callback = it->second.callback;
    invokeGuarded("cron job", callback);
  }
  _polling = false;
  arm();
}

void CronScheduler::arm() {
  if (_timer) {
    cancelSource(_timer);
    _timer = 0;
  }
  if (_jobs.empty()) return;
  const SysTime now = Clock::current().now();
  std::chrono::milliseconds delay = kMaxSleep;
  for (const auto& [id, job] : _jobs) {
    if (!job.due) continue;
    auto until = std::chrono::ceil<std::chrono::milliseconds>(*job.due - now);
    if (until < delay) delay = until;
  }
  if (delay < std::chrono::milliseconds(0)) delay = std::chrono::milliseconds(0);
  _timer = runAfter(delay, [this]() {
    _timer = 0;
    poll();
  });
}

}  // namespace quelt

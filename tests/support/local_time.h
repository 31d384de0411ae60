#pragma once
// Wall-clock instants written as local calendar times, for tests of
// schedules: what a user types is local time, and daylight saving is
// resolved the way the system resolves it.

#include <chrono>

namespace quelt::test {

// The instant of y-mo-d h:mi:s in the local time zone.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s = 0);

}  // namespace quelt::test

#include "core/utils/isolate/scan_cancel_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quelt;
using namespace std::chrono_literals;

// A cancel that arrives while a loop is sending its result waits for the
// send; once the cancel has returned, no result of that generation goes out.
TEST(ScanCancelGate, ACancelNeverFallsBetweenTheCheckAndTheSend) {
  ScanCancelGate gate;
  std::atomic<bool> inside{false}, sent{false}, cancelReturned{false};
  std::thread loop([&] {
    gate.unlessCancelled(7, [&] {
      inside = true;
      // Give the cancel every chance to overtake the send.
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(cancelReturned.load()) << "the cancel did not wait for the send";
      sent = true;
    });
  });
  while (!inside) std::this_thread::yield();
  gate.cancel(7);
  cancelReturned = true;
  EXPECT_TRUE(sent.load());
  loop.join();

  bool ran = false;
  EXPECT_FALSE(gate.unlessCancelled(7, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(gate.unlessCancelled(8, [&] { ran = true; }));  // other generations go on
  EXPECT_TRUE(ran);
  gate.forget(7);
  EXPECT_FALSE(gate.isCancelled(7));
}

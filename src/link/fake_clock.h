// Clocks for tests. ManualClock is pure virtual time; FastClock is real time in
// which sleeps cost nothing (for end-to-end runs over a real pseudo-terminal, where
// reads still take real time). Both are thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "link/clock.h"

namespace pemf {

class ManualClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Millis d) override;
  bool sleep_until(TimePoint deadline, Wakeup& wake) override;
  void advance(Millis d);
  std::vector<double> sleeps();  // every sleep_for, in ms, in order

 private:
  std::mutex mu_;
  TimePoint now_{};
  std::vector<double> sleeps_;
};

class FastClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Millis d) override;
  bool sleep_until(TimePoint deadline, Wakeup& wake) override;
  // Called (outside any lock) each time a sleep_until is about to be skipped, with
  // the virtual time reached; lets a test act "during" a wait.
  void set_on_wait(std::function<void(TimePoint)> hook);
  double skipped_ms();

 private:
  std::mutex mu_;
  std::chrono::steady_clock::duration offset_{};
  std::function<void(TimePoint)> on_wait_;
};

}  // namespace pemf

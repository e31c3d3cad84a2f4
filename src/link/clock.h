// Time as the link and the playback worker see it. Everything that waits goes
// through a Clock, so tests replace real time with a clock they control.
// Thread-safety: implementations may be used from several threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pemf {

using TimePoint = std::chrono::steady_clock::time_point;
using Millis = std::chrono::duration<double, std::milli>;

// A one-way signal that cuts a sleep short (a stop or pause request). Stays
// signalled until reset.
class Wakeup {
 public:
  void signal();
  void reset();
  bool signalled();
  // Waits on the real steady clock until `deadline` or a signal; true when signalled.
  bool wait_until(TimePoint deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Sleeps at least `d` (never less); fractions of a millisecond count.
  virtual void sleep_for(Millis d) = 0;
  // Sleeps until `deadline` unless `wake` is signalled first; true when woken.
  virtual bool sleep_until(TimePoint deadline, Wakeup& wake) = 0;
};

// The steady clock. sleep_for sleeps to within a few microseconds of its target
// and never short of it.
class RealClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Millis d) override;
  bool sleep_until(TimePoint deadline, Wakeup& wake) override;
};

// The process's real clock, shared.
Clock& real_clock();

}  // namespace pemf

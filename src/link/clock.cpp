#include "link/clock.h"

#include <thread>

namespace pemf {

void Wakeup::signal() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void Wakeup::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  signalled_ = false;
}

bool Wakeup::signalled() {
  std::lock_guard<std::mutex> lock(mu_);
  return signalled_;
}

bool Wakeup::wait_until(TimePoint deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return signalled_; });
}

TimePoint RealClock::now() { return std::chrono::steady_clock::now(); }

void RealClock::sleep_for(Millis d) {
  if (d.count() <= 0) return;
  const TimePoint deadline = now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(d) +
                             std::chrono::nanoseconds(1);
  // A plain sleep overshoots by tens to hundreds of microseconds; sleep most of the
  // way and spin (yielding) for the last stretch so the delay ends right at its
  // deadline, never before it.
  constexpr auto kSpin = std::chrono::microseconds(200);
  if (deadline - now() > kSpin) std::this_thread::sleep_until(deadline - kSpin);
  while (now() < deadline) std::this_thread::yield();
}

bool RealClock::sleep_until(TimePoint deadline, Wakeup& wake) { return wake.wait_until(deadline); }

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace pemf

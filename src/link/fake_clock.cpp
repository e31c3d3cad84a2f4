/*
 * Two test clocks. ManualClock moves only when slept on or advanced. FastClock follows real time
 * plus an offset that each sleep adds to, so sleeping costs no real time. Both guard their state
 * with a mutex.
 */
#include "link/fake_clock.h"

namespace pemf {

using Dur = std::chrono::steady_clock::duration;

TimePoint ManualClock::now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

void ManualClock::sleep_for(Millis d) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every request is logged, including zero or negative ones, but only positive ones move time.
  sleeps_.push_back(d.count());
  if (d.count() > 0) now_ += std::chrono::duration_cast<Dur>(d);
}

bool ManualClock::sleep_until(TimePoint deadline, Wakeup& wake) {
  // A signalled wake returns at once and leaves time where it is.
  if (wake.signalled()) return true;
  std::lock_guard<std::mutex> lock(mu_);
  // A deadline already passed leaves time unchanged rather than moving it back.
  if (deadline > now_) now_ = deadline;
  return false;
}

void ManualClock::advance(Millis d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += std::chrono::duration_cast<Dur>(d);
}

std::vector<double> ManualClock::sleeps() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

TimePoint FastClock::now() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::chrono::steady_clock::now() + offset_;
}

void FastClock::sleep_for(Millis d) {
  std::lock_guard<std::mutex> lock(mu_);
  if (d.count() > 0) offset_ += std::chrono::duration_cast<Dur>(d);
}

bool FastClock::sleep_until(TimePoint deadline, Wakeup& wake) {
  // The hook is copied under the lock and called outside it, so it may call now() or set_on_wait
  // without deadlocking.
  std::function<void(TimePoint)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hook = on_wait_;
  }
  if (hook) hook(deadline);
  if (wake.signalled()) return true;
  std::lock_guard<std::mutex> lock(mu_);
  const TimePoint now = std::chrono::steady_clock::now() + offset_;
  // Adds exactly the remaining gap, so now() reads the deadline right after the skip.
  if (deadline > now) offset_ += deadline - now;
  return false;
}

void FastClock::set_on_wait(std::function<void(TimePoint)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  on_wait_ = std::move(hook);
}

double FastClock::skipped_ms() {
  std::lock_guard<std::mutex> lock(mu_);
  // Total virtual time added so far, by sleep_for and skipped waits together.
  return std::chrono::duration<double, std::milli>(offset_).count();
}

}  // namespace pemf

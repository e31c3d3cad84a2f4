/*
 * Two consoles behind one interface: StdConsole writes each line under a mutex and flushes it, and
 * CaptureConsole keeps copies. Both lock per call, so concurrent lines never interleave.
 */
#include "link/console.h"

#include <algorithm>
#include <iostream>

namespace pemf {

void StdConsole::line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::cout << text << '\n' << std::flush;
}

void StdConsole::trace(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::cerr << text << '\n' << std::flush;
}

void CaptureConsole::line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.emplace_back(text);
}

void CaptureConsole::trace(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  traces_.emplace_back(text);
}

std::vector<std::string> CaptureConsole::lines() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock, so callers can iterate while other threads keep writing.
  return lines_;
}

std::vector<std::string> CaptureConsole::traces() {
  std::lock_guard<std::mutex> lock(mu_);
  return traces_;
}

bool CaptureConsole::has_line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
}

Console& std_console() {
  // Function-local static: built on first use, once, and shared afterwards.
  static StdConsole console;
  return console;
}

}  // namespace pemf

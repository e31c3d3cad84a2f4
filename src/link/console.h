// Console output: plain lines on standard output, diagnostic traces on standard
// error. Each line is written whole, so lines of concurrent threads never mix.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pemf {

class Console {
 public:
  virtual ~Console() = default;
  virtual void line(std::string_view text) = 0;   // one console line
  virtual void trace(std::string_view text) = 0;  // diagnostic trace
};

class StdConsole final : public Console {
 public:
  void line(std::string_view text) override;
  void trace(std::string_view text) override;

 private:
  std::mutex mu_;
};

// Keeps every line; for tests and for tools that show output elsewhere.
class CaptureConsole final : public Console {
 public:
  void line(std::string_view text) override;
  void trace(std::string_view text) override;
  std::vector<std::string> lines();
  std::vector<std::string> traces();
  bool has_line(std::string_view text);

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> traces_;
};

Console& std_console();

}  // namespace pemf

/*
 * Runs a simulated device on the master side of a pseudo-terminal, serviced by one background
 * thread. run waits on the master and a wake pipe and passes each received byte to on_byte.
 * on_byte echoes the byte and then either adds it to the current command's data or starts a
 * command from the letter. finish_command decodes the collected data into stored_ or played_ and
 * queues the reply. send gives each outgoing byte a due time that models the 19200-baud wire, and
 * run writes bytes once they are due; all this state is under mu_, which the accessors also take.
 */
#include "devsim/device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "link/posix_port.h"
#include "link/text.h"

namespace pemf::devsim {
namespace {

// Ends the i data, and follows the flash data in the j readback.
constexpr uint8_t kDel = 127;

// decode_row reads only the first channel_count+1 four-character fields: 32 of the 36 TQ40
// characters and 44 of the 48 VX118C characters.
size_t row_length(Family f) { return f == Family::kTq40 ? 36 : 48; }
size_t channel_count(Family f) { return f == Family::kTq40 ? 7 : 10; }

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string fmt_hz(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

// The wake pipe and the pseudo-terminal exist before the thread starts, so run finds both in
// place. The pipe is non-blocking, so run's drain loop ends.
SimulatedDevice::SimulatedDevice(Options options, Console* console)
    : opt_(std::move(options)), console_(console) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  open_pty();
  thread_ = std::thread([this] { run(); });
}

// stop_ is set before the wake byte, so run sees it as soon as ppoll returns. The thread is joined
// before the descriptors it uses are closed.
SimulatedDevice::~SimulatedDevice() {
  stop_ = true;
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  close_pty();
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (!opt_.link_path.empty()) ::unlink(opt_.link_path.c_str());
}

// Opens the master, plus a slave descriptor kept as hold_ and set raw at 19200 baud. The master is
// made non-blocking, so run's read and write never stall.
void SimulatedDevice::open_pty() {
  const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
    throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  char name[256];
  if (ptsname_r(m, name, sizeof name) != 0)
    throw std::runtime_error(std::string("ptsname: ") + std::strerror(errno));
  const int hold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (hold < 0 || !make_raw(hold, 19200))
    throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(mu_);
    master_ = m;
    hold_ = hold;
    pty_path_ = name;
  }
  // The symlink is made under a temporary name and renamed over link_path, so on replug the path
  // moves to the new line in one step.
  if (!opt_.link_path.empty()) {
    const std::string tmp = opt_.link_path + ".tmp";
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), opt_.link_path.c_str()) != 0)
      throw std::runtime_error("cannot link " + opt_.link_path + ": " + std::strerror(errno));
  }
}

// Clearing out_ ensures bytes queued for an old line are never written to a new one.
void SimulatedDevice::close_pty() {
  std::lock_guard<std::mutex> lock(mu_);
  if (master_ >= 0) ::close(master_);
  if (hold_ >= 0) ::close(hold_);
  master_ = hold_ = -1;
  out_.clear();
}

std::string SimulatedDevice::path() {
  if (!opt_.link_path.empty()) return opt_.link_path;
  return pty_path();
}

std::string SimulatedDevice::pty_path() {
  std::lock_guard<std::mutex> lock(mu_);
  return pty_path_;
}

Stored SimulatedDevice::stored() {
  std::lock_guard<std::mutex> lock(mu_);
  return stored_;
}

std::vector<Row> SimulatedDevice::played() {
  std::lock_guard<std::mutex> lock(mu_);
  return played_;
}

bool SimulatedDevice::in_playback() {
  std::lock_guard<std::mutex> lock(mu_);
  return playback_;
}

int SimulatedDevice::h_commands() {
  std::lock_guard<std::mutex> lock(mu_);
  return h_count_;
}

size_t SimulatedDevice::bytes_received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

void SimulatedDevice::set_faults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  opt_.faults = faults;
}

// The wake byte lets run drop the closed master at once rather than after its 100 ms poll timeout.
void SimulatedDevice::unplug() {
  close_pty();
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
}

// Clears the unplug fault so the new line is not dropped again at once, and restarts the byte
// count. stored_, played_ and playback_ are kept.
void SimulatedDevice::replug() {
  close_pty();
  {
    std::lock_guard<std::mutex> lock(mu_);
    opt_.faults.unplug_after.reset();
    received_ = 0;
    mode_ = Mode::kIdle;
  }
  open_pty();
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);
}

// Only differences between these values and comparisons with due times are used.
double SimulatedDevice::now_ms() const {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With byte_ms ≈ 0.52, a byte handled at 100 ms has rx_done 100.52 and its echo is due at 101.04.
// A 'Z' with a delay of 0 would also be due then, but it is pushed to 101.56 behind the echo.
void SimulatedDevice::send(const std::string& bytes, double delay_ms, bool is_echo) {
  // A silent device drops echoes as well as answers.
  if (opt_.faults.silent) return;
  // A byte is on the bridge's side one wire time after it starts out, and bytes
  // follow each other on the line.
  double due = rx_done_ms_ + delay_ms + opt_.byte_ms;
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    if (opt_.faults.garbage && !is_echo) {
      // Each noise byte steps a linear congruential generator, and (x>>16)%32+0xB0 stays between
      // 0xB0 and 0xCF.
      noise_ = noise_ * 1103515245u + 12345u;
      b = static_cast<uint8_t>((noise_ >> 16) % 32 + 0xB0);  // never a letter, DEL or 'Z'
    }
    // Bytes never overlap on the line, which also keeps out_ sorted by due time.
    due = std::max(due, last_due_ms_ + opt_.byte_ms);
    last_due_ms_ = due;
    out_.push_back({due, b});
  }
}

// Runs under mu_ once a command's data is complete; it records the data, queues the reply, and
// returns to idle.
void SimulatedDevice::finish_command() {
  const double z = opt_.answer_delay_ms;
  switch (mode_) {
    case Mode::kI: {
      stored_.name_field = collect_;
      std::string raw;
      if (opt_.family == Family::kTq40) {
        for (size_t k = 0; k < collect_.size() && k < 52; ++k)
          raw += static_cast<char>(static_cast<uint8_t>(collect_[k]) - 32);
        stored_.compiled_mark = false;
      } else {
        stored_.compiled_mark = collect_.rfind(" *", 0) == 0;
        raw = collect_.substr(stored_.compiled_mark ? 2 : 1);
      }
      stored_.name = latin1_to_utf8(rstrip(raw));
      send("Z", z, false);
      break;
    }
    case Mode::kFlash:
      stored_.flash = collect_;
      send("Z", z, false);
      break;
    case Mode::kR:
      stored_.repeats_field = collect_;
      send("Z", z, false);
      break;
    case Mode::kP:
      stored_.pc_field = collect_;
      send("Z", z, false);
      break;
    // The rows are split into chunks of row_length, and a partial chunk at the end is dropped; no
    // 'Z' is queued from here.
    case Mode::kW: {
      stored_.rows.clear();
      const size_t n = row_length(opt_.family);
      for (size_t k = 0; k + n <= collect_.size(); k += n)
        stored_.rows.push_back(decode_row(collect_.substr(k, n), opt_.family));
      ++stored_.storage_commands;
      if (console_) console_->line(describe(stored_, opt_.family));
      break;
    }
    case Mode::kT: {
      Row row = decode_row(collect_, opt_.family);
      played_.push_back(row);
      if (console_) {
        std::string text = "[device] playing row " + std::to_string(played_.size()) + ":";
        for (double f : row.frequencies) text += " " + fmt_hz(f);
        // Minutes are whole: 90 seconds print as 1.
        text += " Hz, " + std::to_string(row.seconds / 60) + " min";
        console_->line(text);
      }
      send("Z", z, false);
      break;
    }
    case Mode::kIdle:
      break;
  }
  mode_ = Mode::kIdle;
  collect_.clear();
}

void SimulatedDevice::on_byte(uint8_t b, double now) {
  ++received_;
  // The bridge's byte took one wire time to arrive; bytes written together queue.
  rx_done_ms_ = std::max(now, rx_done_ms_) + opt_.byte_ms;
  send(std::string(1, static_cast<char>(b)), opt_.faults.echo_delay_ms, true);
  const bool tq40 = opt_.family == Family::kTq40;
  switch (mode_) {
    case Mode::kIdle:
      break;
    case Mode::kI:
      collect_ += static_cast<char>(b);
      if (collect_.size() == 54) finish_command();
      return;
    case Mode::kFlash:
      if (b == kDel) {
        finish_command();
      } else {
        collect_ += static_cast<char>(b);
      }
      return;
    case Mode::kR:
    case Mode::kP:
      collect_ += static_cast<char>(b);
      if (collect_.size() == 4) finish_command();
      return;
    case Mode::kW:
      if (b == 'V') {
        finish_command();
      } else {
        collect_ += static_cast<char>(b);
      }
      return;
    case Mode::kT:
      collect_ += static_cast<char>(b);
      if (collect_.size() == row_length(opt_.family)) finish_command();
      return;
  }
  // In idle mode the byte is a command letter; unknown letters are only echoed.
  const double z = opt_.answer_delay_ms;
  switch (b) {
    case 'Q':
      send("Z", z, false);
      break;
    case 'Y':
      // The reply is y_prefix, then K for TQ40 or H otherwise, then the serial and 'Z'.
      send(opt_.y_prefix + std::string(tq40 ? "K" : "H") + opt_.serial + "Z", z, false);
      break;
    case 'I':
      mode_ = Mode::kI;
      break;
    case 'i':
      mode_ = Mode::kFlash;
      break;
    case 'j':
      if (opt_.faults.no_del_after_j) {
        send(stored_.flash, z, false);
      } else {
        send(stored_.flash + static_cast<char>(kDel) + "Z", z, false);
      }
      break;
    case 'R':
      mode_ = Mode::kR;
      break;
    case 'P':
      // A TQ40 ignores P and stays idle, so the next bytes are read as letters.
      if (!tq40) mode_ = Mode::kP;
      break;
    case 'W':
      mode_ = Mode::kW;
      break;
    case 'H':
      // Each H toggles playback, and the 'X' answer uses h_answer_ms instead of the answer delay.
      playback_ = !playback_;
      ++h_count_;
      if (console_)
        console_->line(playback_ ? "[device] playback mode on" : "[device] playback mode off");
      send("X", opt_.h_answer_ms, false);
      break;
    case 'T':
      mode_ = Mode::kT;
      break;
    default:
      break;
  }
}

void SimulatedDevice::run() {
  while (!stop_) {
    int master;
    double timeout_ms = 100;
    {
      std::lock_guard<std::mutex> lock(mu_);
      master = master_;
      // The wait is 100 ms when nothing is queued, otherwise until the first byte is due.
      if (!out_.empty()) timeout_ms = std::max(0.0, out_.front().due_ms - now_ms());
    }
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master, POLLIN, 0}};
    const long us = static_cast<long>(timeout_ms * 1000);
    // For example, 2.5 ms becomes 2500 µs, that is {0, 2500000}.
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    // With no line open, only the wake pipe is watched.
    const int r = ::ppoll(fds, master >= 0 ? 2 : 1, &ts, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Skips the pass if the line was closed or replaced during ppoll, because fds[1] then refers
    // to the old descriptor.
    if (master_ < 0 || master_ != master) continue;
    if (fds[1].revents & POLLIN) {
      uint8_t buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      for (ssize_t k = 0; k < n; ++k) {
        on_byte(buf[k], now_ms());
        // Once the fault's count is reached, the line is closed and the rest of the buffer is
        // dropped.
        if (opt_.faults.unplug_after && received_ >= *opt_.faults.unplug_after) {
          ::close(master_);
          ::close(hold_);
          master_ = hold_ = -1;
          out_.clear();
          if (console_) console_->line("[device] unplugged");
          break;
        }
      }
    }
    if (master_ < 0) continue;
    const double now = now_ms();
    size_t sent = 0;
    // Writes due bytes in order; after a failed write the rest stay queued for the next pass.
    while (sent < out_.size() && out_[sent].due_ms <= now) {
      const uint8_t b = out_[sent].byte;
      if (::write(master_, &b, 1) != 1) break;
      ++sent;
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(sent));
  }
}

// Each field is four hex characters: "07D0" gives 200.0 Hz and "003C" gives 60 seconds. A row of
// the wrong length keeps only raw.
Row SimulatedDevice::decode_row(const std::string& raw, Family family) {
  Row row;
  row.raw = raw;
  const auto field = [&](size_t k) {
    return std::strtol(raw.substr(k * 4, 4).c_str(), nullptr, 16);
  };
  if (raw.size() != row_length(family)) return row;
  for (size_t k = 0; k < channel_count(family); ++k) row.frequencies.push_back(field(k) / 10.0);
  row.seconds = field(channel_count(family));
  return row;
}

// Minutes are whole divisions of the seconds field.
std::string SimulatedDevice::describe(const Stored& s, Family family) {
  std::string text = "[device] stored \"" + s.name + "\"";
  if (s.compiled_mark) text += " (compiled)";
  text += ", repeats field " + s.repeats_field;
  if (family == Family::kVx118c) text += ", polarity/current field " + s.pc_field;
  text += ", " + std::to_string(s.rows.size()) + " rows";
  for (size_t k = 0; k < s.rows.size(); ++k) {
    text += "\n[device]   row " + std::to_string(k + 1) + ":";
    for (double f : s.rows[k].frequencies) text += " " + fmt_hz(f);
    text += " Hz, " + std::to_string(s.rows[k].seconds / 60) + " min";
  }
  return text;
}

}  // namespace pemf::devsim

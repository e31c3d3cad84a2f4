/*
 * Drives a serial device through a non-blocking termios descriptor. open takes an advisory flock,
 * checks for a terminal and sets raw 8N1 at 19200 baud before handing ownership to a TermiosPort.
 * The descriptor never blocks, so write and read loop over the system calls and wait in poll/ppoll
 * until their own deadline passes. Line errors become PortError with the system's message text.
 */
#include "link/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace pemf {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Only these rates map to a termios speed; any other baud gives none.
std::optional<speed_t> speed_for(int64_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return std::nullopt;
  }
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// A baud without a speed constant leaves the current speed in place, and the rest of the raw setup
// still applies.
bool make_raw(int fd, int64_t baud) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With VMIN and VTIME both 0, read returns at once with whatever is there; the waiting is done
  // by ppoll in TermiosPort::read.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (auto speed = speed_for(baud)) {
    if (cfsetispeed(&tio, *speed) != 0 || cfsetospeed(&tio, *speed) != 0) return false;
  }
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

PortPtr TermiosPort::open(const std::string& path, PortSharing sharing) {
  // O_NONBLOCK keeps open from waiting on modem lines, and O_NOCTTY keeps the device from becoming
  // the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw PortError("Could not open " + path + ": " + errno_text(errno));
  // LOCK_NB makes a held conflicting lock fail at once instead of waiting.
  if (flock(fd, (sharing == PortSharing::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      throw PortError("Could not open " + path + ": the port is in use by another program");
    throw PortError("Could not open " + path + ": " + errno_text(err));
  }
  if (!isatty(fd) || !make_raw(fd, 19200)) {
    // When the descriptor is not a terminal, errno is not from make_raw, so ENOTTY is reported
    // instead.
    const int err = isatty(fd) ? errno : ENOTTY;
    ::close(fd);
    throw PortError("Could not open " + path + ": " + errno_text(err));
  }
  return std::make_unique<TermiosPort>(fd);
}

TermiosPort::~TermiosPort() { ::close(fd_); }

size_t TermiosPort::write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  // One 2-second deadline covers the whole buffer, not each partial write.
  const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN (output full) and EINTR fall through to the wait below; any other error ends the
    // write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw PortError(errno_text(errno));
    // The output buffer is full: wait for room, but never longer than the deadline,
    // so a stuck line fails the step instead of hanging it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) throw PortError("Write timed out");
    pollfd p{fd_, POLLOUT, 0};
    // An EINTR from poll just retries the loop; poll signalling hang-up, error or a bad descriptor
    // ends the write.
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) throw PortError(errno_text(errno));
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
      throw PortError("Device disconnected");
  }
  return done;
}

// Returns fewer than `count` bytes, possibly none, when the deadline passes; only errors and a
// hang-up throw.
std::vector<uint8_t> TermiosPort::read(size_t count, double timeout_ms) {
  std::vector<uint8_t> out;
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double, std::milli>(timeout_ms));
  bool hung_up = false;
  while (out.size() < count) {
    uint8_t buf[256];
    // Reads at most 256 bytes per call and never more than are still wanted.
    const size_t want = std::min(sizeof buf, count - out.size());
    const ssize_t n = ::read(fd_, buf, want);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw PortError(errno_text(errno));
    // A raw tty read gives 0 both for "nothing yet" and after a hang-up; only the
    // poll result tells them apart.
    if (hung_up) throw PortError("Device disconnected");
    const auto left_us =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now())
            .count();
    if (left_us <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // The remaining microseconds split into seconds and nanoseconds: 1,500,000 µs gives 1 s and
    // 500,000,000 ns.
    timespec ts{static_cast<time_t>(left_us / 1000000),
                static_cast<long>(left_us % 1000000) * 1000};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno != EINTR) throw PortError(errno_text(errno));
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) hung_up = true;
  }
  return out;
}

// Discards the input buffer first, then the output buffer.
void TermiosPort::purge() {
  if (tcflush(fd_, TCIFLUSH) != 0 || tcflush(fd_, TCOFLUSH) != 0)
    throw PortError(errno_text(errno));
}

// Unlike make_raw, a baud without a speed constant is an error here.
void TermiosPort::set_baud_rate(int64_t baud) {
  const auto speed = speed_for(baud);
  if (!speed) throw PortError("Unsupported baud rate " + std::to_string(baud));
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0 || cfsetispeed(&tio, *speed) != 0 ||
      cfsetospeed(&tio, *speed) != 0 || tcsetattr(fd_, TCSANOW, &tio) != 0)
    throw PortError(errno_text(errno));
}

// ENOTTY is tolerated so that pseudo-terminals, which have no modem lines, accept RTS and DTR
// changes.
void TermiosPort::set_modem_line(int line, bool on) {
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && errno != ENOTTY)
    throw PortError(errno_text(errno));
}

void TermiosPort::set_rts(bool on) { set_modem_line(TIOCM_RTS, on); }
void TermiosPort::set_dtr(bool on) { set_modem_line(TIOCM_DTR, on); }

}  // namespace pemf

/*
 * Starts other programs by fork and execvp with an argument vector. run_capture collects a child's
 * standard output through a pipe and reaps the child; spawn_detached forks twice so that nothing
 * is left to reap. Both build the C argument array before forking. In the child they only redirect
 * the standard descriptors and close every other one before exec, and an exec failure shows up as
 * exit status 127.
 */
#include "server/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pemf::server {
namespace {

// The pointers borrow the strings' own buffers, so `argv` must outlive the returned vector. The
// trailing null is the terminator that execvp requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
void close_inherited(int keep_max) {
  const long max = sysconf(_SC_OPEN_MAX);
  for (int fd = keep_max + 1; fd < (max > 0 ? max : 1024) && fd < 65536; ++fd) close(fd);
}

}  // namespace

std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int out[2];
  // Close-on-exec keeps both ends out of programs exec'd elsewhere. dup2 onto descriptor 1 in the
  // child makes a copy without that flag, so the program still gets its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  auto args = c_argv(argv);
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // The /dev/null descriptor is opened without close-on-exec; close_inherited(2) below closes it
    // together with both pipe ends once they have been copied.
    const int devnull = open("/dev/null", O_RDWR);
    dup2(out[1], 1);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 2);
    }
    close_inherited(2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file, because
  // one writer would always remain.
  close(out[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // 127 is the child's exit status when execvp fails, so a program that itself exits with 127 also
  // yields none.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return std::nullopt;
  return text;
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  auto args = c_argv(argv);
  // Double fork: the program is adopted by init, so no zombie is left behind.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The intermediate child exits at once, and the grandchild carries on. setsid then gives it
    // its own session, apart from our terminal.
    if (fork() != 0) _exit(0);
    setsid();
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    close_inherited(2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // This reaps only the intermediate child, so the result reports whether the first fork worked;
  // what the grandchild's exec does is not seen here.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace pemf::server

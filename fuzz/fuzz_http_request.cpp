// The HTTP route layer: the input is sent as a raw request to the bridge's HTTP
// interface on loopback (no device attached). Every answer must be well-formed, and
// every error answer a JSON object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "link/clock.h"
#include "link/console.h"
#include "server/http.h"

namespace {

struct Harness {
  pemf::CaptureConsole console;
  pemf::server::Bridge bridge{pemf::server::BridgeEnv{pemf::real_clock(), console}};
  std::unique_ptr<pemf::server::HttpServer> server;
  std::thread serving;

  Harness() {
    pemf::server::HttpOptions opt;
    opt.port = 0;
    opt.web_host = "app.example.org";
    server = std::make_unique<pemf::server::HttpServer>(bridge, opt);
    if (!server->bind()) __builtin_trap();
    serving = std::thread([this] { server->serve(); });
  }
  ~Harness() {
    server->stop();
    serving.join();
  }
};

Harness& harness() {
  static Harness h;  // lives for the whole fuzzing run
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(h.server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) __builtin_trap();
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The server must answer or close within its own read timeout (10 s), with slack
    // for a loaded machine.
    if (poll(&p, 1, 25000) <= 0) __builtin_trap();
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
  // An error answer with a body carries a JSON object.
  if (answer.size() > 12 && answer[9] >= '4') {
    const size_t body = answer.find("\r\n\r\n");
    if (body != std::string::npos && body + 4 < answer.size() && answer[body + 4] != '{')
      __builtin_trap();
  }
  return 0;
}

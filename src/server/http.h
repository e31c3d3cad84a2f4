// The JSON HTTP interface of the bridge (cpp-httplib). Requests are served from a
// pool that grows with the number of open connections, so a status request is
// answered at once while stores, a playback and idle keep-alive connections are in
// progress. Only loopback Host names (and the listen address) and the allowed
// origins are served; everything else gets 403 and changes nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/state.h"

namespace httplib {
class Server;
}

namespace pemf::server {

struct HttpOptions {
  std::string listen = "127.0.0.1";
  int port = 8000;
  std::string web_host;                    // https://<web_host> is allowed
  std::vector<std::string> allow_origins;  // further exact origins
  size_t max_body_bytes = 1 << 20;
};

bool origin_allowed(const std::string& origin, const HttpOptions& options);
bool host_allowed(const std::string& host, const HttpOptions& options);

class HttpServer {
 public:
  HttpServer(Bridge& bridge, HttpOptions options);
  ~HttpServer();
  // Binds the listening socket (SO_REUSEADDR only, so a second instance cannot share
  // the port). Returns false when the port cannot be bound.
  bool bind();
  // Serves until stop(); REQUIRES: bind() succeeded.
  void serve();
  void stop();
  int port() const { return bound_port_; }

 private:
  Bridge& bridge_;
  HttpOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int bound_port_ = 0;
};

}  // namespace pemf::server

/*
 * Serves the bridge's JSON API over cpp-httplib, with a worker pool that grows with the open
 * connections and a listen backlog widened after binding. Every request first passes the
 * pre-routing handler. It refuses a foreign Host or Origin with 403, an unknown path with 404 and
 * a wrong method with 405, answers CORS preflights and the status route itself, and passes only
 * what remains to the handlers registered in the constructor. Bridge answers become JSON through
 * send_json, and the error and exception handlers give library errors the same shape. bind() must
 * succeed before serve(), which blocks until stop().
 */
#include "server/http.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>

#include "link/discovery.h"
#include "server/store.h"

namespace pemf::server {
namespace {

using Json = nlohmann::ordered_json;

// A worker pool that starts a thread whenever no idle one can take a connection, up
// to a generous limit; threads stay for reuse until shutdown. Each connection
// (keep-alive included) occupies a worker, so a fixed small pool would starve.
class GrowingPool final : public httplib::TaskQueue {
 public:
  // Threads are created lazily by enqueue, never here; max_ caps how many connections are handled
  // at once, and further jobs wait in jobs_.
  explicit GrowingPool(size_t max_threads) : max_(max_threads) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    // idle_ counts only workers blocked in the wait, and a new thread counts as idle only once it
    // reaches the wait, so two quick enqueues may both start threads; threads_ still never grows
    // past max_, after which jobs just queue.
    if (idle_ == 0 && threads_.size() < max_) {
      threads_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      // The threads are taken out under the lock and joined after releasing it, because waiting
      // workers must reacquire mu_ to see stopping_; joining with mu_ held would deadlock. A
      // second call finds threads_ empty and joins nothing.
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      // The predicate covers spurious wakeups; idle_ is raised only around the wait, so enqueue
      // reads it as the number of workers free to take a job.
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      // When stopping_ is set, queued jobs still run first: a worker returns only once jobs_ is
      // empty.
      if (jobs_.empty()) return;  // stopping, nothing left
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked, since a connection handler can last for a whole keep-alive exchange
      // and would otherwise block enqueue and every other worker.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// httplib listens with a backlog of 5, so a burst of connections (many browser tabs,
// a poller) waits out TCP retransmits of a second and more; a larger backlog lets the
// kernel queue them while the pool takes them.
class BridgeHttplibServer final : public httplib::Server {
 public:
  // svr_sock_ is the socket the library bound; calling listen again on a listening socket sets the
  // new backlog.
  void widen_backlog() { ::listen(svr_sock_, 1024); }
};

struct Route {
  const char* path;
  const char* method;  // the accepted method besides OPTIONS
};

// A path outside this table is answered 404 by the pre-routing handler before the library's router
// sees it, so a new endpoint needs an entry here as well as a handler in the constructor.
constexpr Route kRoutes[] = {
    {"/api/send-to-device", "POST"}, {"/api/device/start", "POST"},  {"/api/device/stop", "POST"},
    {"/api/device/pause", "POST"},   {"/api/device/resume", "POST"}, {"/api/device/status", "GET"},
    {"/api/device/ports", "GET"},
};

const Route* find_route(const std::string& path) {
  for (const auto& r : kRoutes)
    if (path == r.path) return &r;
  return nullptr;
}

void send_json(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  // Compact output; invalid UTF-8 in the body is replaced instead of making dump throw.
  res.set_content(a.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, error_answer(status, message));
}

// Texts for the statuses the library produces itself; any other, such as 416, becomes "HTTP error
// 416".
std::string status_text(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 413:
      return "Request body too large";
    case 414:
      return "Request URI too long";
    case 431:
      return "Request header fields too large";
    default:
      return "HTTP error " + std::to_string(status);
  }
}

// Drops a trailing port and keeps IPv6 brackets: "[::1]:8000" gives "[::1]", "localhost:8000"
// gives "localhost", and a bracket that never closes leaves the value unchanged.
std::string host_name_of(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  const size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// Takes a copy so the brackets can be stripped: "[::1]" is tested as "::1"; buf has room for an
// IPv6 address.
bool is_ip_literal(std::string name) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool has_loopback_origin(const std::string& origin, const std::string& base) {
  if (origin == base) return true;
  if (origin.rfind(base + ":", 0) != 0) return false;
  const std::string port = origin.substr(base.size() + 1);
  return !port.empty() && port.size() <= 5 &&
         port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// The web host is accepted only over https and the loopback names only over http on any port;
// anything else needs an exact entry in allow_origins. An empty web_host skips its check.
bool origin_allowed(const std::string& origin, const HttpOptions& options) {
  if (!options.web_host.empty() && origin == "https://" + options.web_host) return true;
  if (has_loopback_origin(origin, "http://localhost") ||
      has_loopback_origin(origin, "http://127.0.0.1"))
    return true;
  for (const auto& o : options.allow_origins)
    if (origin == o) return true;
  return false;
}

bool host_allowed(const std::string& host, const HttpOptions& options) {
  const std::string name = host_name_of(host);
  if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
  if (name == options.listen || name == "[" + options.listen + "]") return true;
  // Listening on every interface: the machine's own addresses, written as IP
  // literals, are fine; a DNS name other than localhost is what rebinding uses.
  if ((options.listen == "0.0.0.0" || options.listen == "::") && is_ip_literal(name)) return true;
  return false;
}

HttpServer::HttpServer(Bridge& bridge, HttpOptions options)
    : bridge_(bridge),
      options_(std::move(options)),
      server_(std::make_unique<BridgeHttplibServer>()) {
  httplib::Server& s = *server_;
  // At most 256 connections are served at once.
  s.new_task_queue = [] { return new GrowingPool(256); };  // owned and deleted by httplib
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_payload_max_length(options_.max_body_bytes);
  // Answers are small and written in pieces; without this, Nagle's algorithm and the
  // client's delayed ACK hold each answer back about 40 ms.
  s.set_tcp_nodelay(true);
  // In seconds: an idle keep-alive connection gives its worker back after 5, and a stalled read or
  // write fails after 10.
  s.set_keep_alive_timeout(5);
  s.set_read_timeout(10);
  s.set_write_timeout(10);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A request without a Host header skips this check. Host is checked before Origin, so a
    // rebinding request is refused whatever its Origin.
    if (req.has_header("Host") && !host_allowed(req.get_header_value("Host"), options_)) {
      send_error(res, 403, "Host not allowed: " + req.get_header_value("Host"));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (!origin_allowed(origin, options_)) {
        send_error(res, 403, "Origin not allowed: " + origin);
        return httplib::Server::HandlerResponse::Handled;
      }
      // The origin is echoed only after it passed; Vary keeps caches from reusing one answer
      // across origins.
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    const Route* route = find_route(req.path);
    if (!route) {
      send_error(res, 404, "Not found: " + req.path);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Preflights are answered for every known route before the method check, so they never get
    // 405. Their body stays empty, and a status below 400 keeps the error handler out.
    if (req.method == "OPTIONS") {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
      // Answers the Private Network Access preflight only when the request asked with exactly
      // "true".
      if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
        res.set_header("Access-Control-Allow-Private-Network", "true");
      res.status = 200;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != route->method) {
      // For example, a GET on /api/device/start gets "Allow: POST, OPTIONS".
      res.set_header("Allow", std::string(route->method) + ", OPTIONS");
      send_error(res, 405, "Method not allowed: " + req.method + " " + req.path);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The status route is polled all the time: answer it here, without the
    // library's pattern matching of every route.
    if (route->path == std::string_view("/api/device/status")) {
      send_json(res, ok_answer(bridge_.status()));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Every answer of 400 and above that no handler wrote gets a JSON error body.
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Bodies already written by send_error or a handler are kept; only the library's own empty
        // error answers, such as 413 from the payload limit, get a JSON body from status_text.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        send_error(res, res.status, status_text(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "Internal error";
        try {
          // An exception not derived from std::exception keeps the text "Internal error".
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        send_error(res, 500, what);
      });

  // Wraps a function that returns an Answer. A std exception it throws, such as a JSON parse error
  // from the request body, becomes a 500 whose error is the exception text.
  const auto guarded = [](auto fn) {
    return [fn](const httplib::Request& req, httplib::Response& res) {
      try {
        send_json(res, fn(req));
      } catch (const std::exception& e) {
        send_error(res, 500, e.what());
      }
    };
  };
  s.Post("/api/send-to-device", guarded([this](const httplib::Request& req) {
           return send_to_device(bridge_, req.body);
         }));
  s.Post("/api/device/start",
         guarded([this](const httplib::Request&) { return bridge_.start_device(); }));
  s.Post("/api/device/stop",
         guarded([this](const httplib::Request&) { return bridge_.stop_device(); }));
  s.Post("/api/device/pause",
         guarded([this](const httplib::Request&) { return bridge_.pause_device(); }));
  s.Post("/api/device/resume",
         guarded([this](const httplib::Request&) { return bridge_.resume_device(); }));
  s.Get("/api/device/ports", guarded([](const httplib::Request&) {
          Json ports = Json::array();
          for (const auto& p : list_ports()) {
            Json entry;
            entry["device"] = p.device;
            // A port without a description is listed with description null rather than left out.
            entry["description"] = p.description ? Json(*p.description) : Json(nullptr);
            ports.push_back(entry);
          }
          Json body;
          body["ports"] = ports;
          return ok_answer(body);
        }));
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind() {
  if (options_.port == 0) {
    // With port 0 the system picks a free port, which the library returns, or a negative value on
    // failure.
    bound_port_ = server_->bind_to_any_port(options_.listen);
  } else if (server_->bind_to_port(options_.listen, options_.port)) {
    bound_port_ = options_.port;
  }
  // bound_port_ stays 0 when a fixed port could not be bound.
  if (bound_port_ <= 0) return false;
  // The cast holds because the constructor always creates a BridgeHttplibServer.
  static_cast<BridgeHttplibServer&>(*server_).widen_backlog();
  return true;
}

// Blocks the calling thread until stop() is called from another thread.
void HttpServer::serve() { server_->listen_after_bind(); }

void HttpServer::stop() {
  if (server_) server_->stop();
}

}  // namespace pemf::server

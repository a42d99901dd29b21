// A scripted HTTP/1.1 server on 127.0.0.1 (ephemeral port) standing in for the skin service.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

struct FakeRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct FakeReply {
  int status = 200;
  std::optional<std::string> reason;  // the status line's phrase; none: the standard one
  std::string body;
  std::map<std::string, std::string> headers;
  std::size_t piece = 0;         // send the body in pieces of this size (0: whole)
  bool stall_before_head = false;  // send nothing until the client gives up
  bool stall_in_body = false;      // send the head and half the body, then nothing
  bool raw_status_line = false;    // reason printed even when empty ("HTTP/1.1 503 ")
  int drip_ms = 0;                 // pause before each piece after the first
  std::size_t short_by = 0;        // the head names the whole body; this much of its end never
                                   // comes, the connection closes instead
};

class FakeService {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeService(int port = 0);  // 0: an ephemeral port
  ~FakeService();  // stops the server and joins its threads

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests of method+" "+path go to handler; unknown ones get 404.
  void on(const std::string& method_and_path, Handler handler);
  void on(const std::string& method_and_path, FakeReply reply);
  // Requests no other handler takes go to handler instead of a 404.
  void otherwise(Handler handler);
  std::vector<FakeRequest> requests() const;
  std::vector<std::string> request_lines() const;  // "GET /skins/v1/list", ...
  void clear_requests();
  // Every byte written to clients so far: heads and bodies.
  std::size_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool stopping() const { return stop_.load(); }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_sent_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::map<std::string, Handler> handlers_;
  Handler otherwise_;
  std::vector<FakeRequest> requests_;
};

}  // namespace tw::test

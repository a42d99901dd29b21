/*
 * Runs a small HTTP/1.1 server on loopback for the tests. An acceptor thread polls the listening
 * socket and starts one thread per connection. That thread reads a head and a Content-Length body,
 * records the request, and answers from the handler registered for "METHOD path", else from
 * otherwise_, else with 404 and "{}". A connection serves requests in turn until the peer closes,
 * the server stops or a reply ends it early. FakeReply fields shape faults: a stall before the
 * head or mid-body, a body sent in timed pieces, or a body cut short.
 */
#include "skins/fake_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tw::test {
namespace {

// Unknown statuses get no reason phrase, so the status line ends at the code unless
// raw_status_line asks for the separator.
const char* phrase_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace

FakeService::FakeService(int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the kernel picks a free port, which getsockname then reads back into port_.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("fake service cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
  // The acceptor is joined before the connection list is taken, so no thread can be added after
  // the swap. Each connection thread notices stop_ within one 5 ms poll.
  stop_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void FakeService::on(const std::string& method_and_path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[method_and_path] = std::move(handler);
}

void FakeService::on(const std::string& method_and_path, FakeReply reply) {
  // The reply is copied into the handler and returned unchanged for every matching request.
  on(method_and_path, [reply](const FakeRequest&) { return reply; });
}

void FakeService::otherwise(Handler handler) {
  std::lock_guard lock(mu_);
  otherwise_ = std::move(handler);
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers read it without holding the lock.
  return requests_;
}

std::vector<std::string> FakeService::request_lines() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
  return out;
}

void FakeService::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void FakeService::accept_loop() {
  while (!stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 5 ms poll timeout lets the loop check stopping() instead of blocking in accept.
    if (::poll(&p, 1, 5) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FakeService::serve(int fd) {
  auto write_all = [&](const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
      const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
      bytes_sent_ += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::string buffer;
  // Reads until pred holds on the buffer; false when the peer closed or the server stops.
  auto fill = [&](auto pred) {
    char chunk[65536];
    while (!pred()) {
      if (stopping()) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  };
  // Waits until the peer hangs up or the server stops.
  auto stall = [&] {
    char c;
    while (!stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0 && ::recv(fd, &c, 1, 0) <= 0) return;
    }
  };

  for (;;) {
    if (!fill([&] { return buffer.find("\r\n\r\n") != std::string::npos; })) return;
    const auto head_end = buffer.find("\r\n\r\n");
    const std::string head = buffer.substr(0, head_end);
    // Bytes past the blank line stay in buffer, as the start of the body or of the next request.
    buffer.erase(0, head_end + 4);

    FakeRequest req;
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // The method is the text before the first space, and the path is the text between the first
    // and last space; "GET /skins/v1/list HTTP/1.1" gives GET and /skins/v1/list.
    const auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
      const std::size_t from = line_end + 2;
      line_end = head.find("\r\n", from);
      const std::string line = head.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Header names are lowercased and leading spaces are cut from values. A repeated header
      // keeps its last value, and lines without a colon are skipped.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
    }
    std::size_t length = 0;
    // Without Content-Length the body is empty.
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
    if (!fill([&] { return buffer.size() >= length; })) return;
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);

    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      if (auto it = handlers_.find(req.method + " " + req.path); it != handlers_.end()) handler = it->second;
      else handler = otherwise_;
    }
    // The handler is copied under the lock but run after it, so a handler may call on() or
    // requests() without deadlocking.
    FakeReply reply = handler ? handler(req) : FakeReply{404, std::nullopt, "{}"};
    if (reply.stall_before_head) {
      stall();
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status);
    const std::string reason = reply.reason ? *reply.reason : phrase_of(reply.status);
    if (!reason.empty() || reply.raw_status_line) out += " " + reason;
    // Content-Length always states the full body, so with short_by the client sees the connection
    // close early. A 10-byte body with short_by 3 sends 7 bytes, and then the return closes the
    // socket.
    out += "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!write_all(out)) return;
    if (reply.stall_in_body) {
      write_all(reply.body.substr(0, reply.body.size() / 2));
      stall();
      return;
    }
    // A piece of 0 means one write of the whole body; the floor of 1 keeps the loop step nonzero
    // for an empty body.
    const std::size_t piece = reply.piece ? reply.piece : std::max<std::size_t>(reply.body.size(), 1);
    const std::size_t sent = reply.body.size() - std::min(reply.short_by, reply.body.size());
    for (std::size_t at = 0; at < sent; at += piece) {
      // The drip delay falls between pieces, never before the first.
      if (at > 0 && reply.drip_ms > 0) {
        if (stopping()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.drip_ms));
      }
      if (!write_all(reply.body.substr(at, std::min(piece, sent - at)))) return;
    }
    if (sent < reply.body.size()) return;
  }
}

}  // namespace tw::test

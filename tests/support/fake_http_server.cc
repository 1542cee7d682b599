/*
 * Serves canned HTTP answers over real sockets. The accept thread hands each connection to a
 * thread running serve, which reads one request, records it, picks the answer, waits out its
 * delay, then sends, resets or just closes. Routes, recorded requests, the thread list and the
 * stopping flag are shared under mutex_. Stopping takes two signals: the wake pipe ends waits in
 * poll, and the condition variable ends pauses.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace metering_heartbeat::testsupport {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Waits until `descriptor` is readable or the wake pipe fires; false on the latter.
bool wait_readable(int descriptor, int wake_descriptor) {
  // Nobody reads the byte that the destructor writes to the wake pipe, so it stays readable and
  // the one byte wakes every thread that polls it, now or later.
  pollfd fds[2] = {{descriptor, POLLIN, 0}, {wake_descriptor, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // When both are ready the wake pipe wins, so a stopping server takes no more input.
  return (fds[1].revents & POLLIN) == 0;
}

// Reads a request head and its Content-Length body; false when the peer or
// the server stops first.
bool read_request(int connection, int wake_descriptor, std::string& head, std::string& body) {
  // Bytes gather here over as many reads as the client's packets need; the head and the body may
  // arrive together or in pieces.
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  size_t body_length = 0;
  while (true) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head = data.substr(0, head_end);
        // The leading line feed ties the match to the start of a header line, so the name inside a
        // value or another name does not count. Without the header body_length stays 0 and the
        // request ends with its head.
        const char* marker = "\ncontent-length:";
        for (size_t at = 0; at < head.size(); ++at) {
          if (strncasecmp(head.c_str() + at, marker, std::strlen(marker)) == 0) {
            body_length = std::stoul(head.substr(at + std::strlen(marker)));
          }
        }
      }
    }
    // The 4 bytes are the empty line's CRLF CRLF: with head_end 50 and a length of 10, the request
    // is complete at 64 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      body = data.substr(head_end + 4, body_length);
      return true;
    }
    if (!wait_readable(connection, wake_descriptor)) return false;
    ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    data.append(buffer, static_cast<size_t>(received));
  }
}

RecordedRequest parse_head(const std::string& head) {
  RecordedRequest request;
  size_t line_end = head.find("\r\n");
  // "GET /a?x=1 HTTP/1.1" has its spaces at 3 and 10, so the target is the 6 characters from 4,
  // which split into path "/a" and query "x=1".
  std::string request_line = head.substr(0, line_end);
  size_t first_space = request_line.find(' ');
  size_t second_space = request_line.find(' ', first_space + 1);
  request.method = request_line.substr(0, first_space);
  std::string target = request_line.substr(first_space + 1, second_space - first_space - 1);
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    // read_request cut the head before its final CRLF, so the last header finds none: npos then
    // takes the rest of the text and also ends the loop.
    line_end = head.find("\r\n", start);
    std::string line =
        head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value_start = line.find_first_not_of(' ', colon + 1);
    request.headers.emplace_back(line.substr(0, colon),
                                 value_start == std::string::npos ? "" : line.substr(value_start));
  }
  return request;
}

// False when the client has gone away.
bool send_all(int connection, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // end the whole test process.
    ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

FakeResponse FakeResponse::status(int code, const std::string& reason, std::string body) {
  FakeResponse response;
  response.status_line = "HTTP/1.1 " + std::to_string(code) + " " + reason;
  response.body = std::move(body);
  return response;
}

FakeResponse FakeResponse::ok(std::string body) { return status(200, "OK", std::move(body)); }

FakeResponse FakeResponse::raw_bytes(std::string bytes, std::string endless) {
  FakeResponse response;
  response.raw = std::move(bytes);
  response.endless = std::move(endless);
  return response;
}

FakeHttpServer::FakeHttpServer(const std::string& address, uint16_t port) : address_(address) {
  // A colon occurs in IPv6 addresses but not in dotted IPv4 ones.
  bool ipv6 = address.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1) {
      throw std::system_error(EINVAL, std::generic_category(), "bad address " + address);
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) != 1) {
      throw std::system_error(EINVAL, std::generic_category(), "bad address " + address);
    }
    length = sizeof(sockaddr_in);
  }
  listener_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw_errno("socket");
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // getsockname overwrites storage with the bound address, which is how port_ learns the number
  // the system picked for port 0.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) < 0 ||
      ::listen(listener_, 64) < 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) < 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) < 0) {
    // close may change errno, so the cause is saved first.
    int saved = errno;
    ::close(listener_);
    throw std::system_error(saved, std::generic_category(), "listen on " + address);
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // Started last, since the loop uses the listener and the wake pipe at once.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // The flag changes under the lock so that a pause between its check and its wait cannot miss
    // the notification. The lock must be free again before the joins, because the threads take it
    // too.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  char byte = 0;
  while (::write(wake_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // The accept thread goes first: it alone adds to connection_threads_, so after this join the
  // list no longer changes.
  accept_thread_.join();
  for (std::thread& thread : connection_threads_) thread.join();
  ::close(listener_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeHttpServer::base_url() const {
  bool ipv6 = address_.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

void FakeHttpServer::on(const std::string& method, const std::string& path,
                        std::vector<FakeResponse> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[{method, path}] = std::move(answers);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeHttpServer::accept_loop() {
  while (wait_readable(listener_, wake_pipe_[0])) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connection_threads_.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeHttpServer::serve(int connection) {
  std::string head;
  std::string body;
  if (read_request(connection, wake_pipe_[0], head, body)) {
    RecordedRequest request = parse_head(head);
    request.body = body;
    FakeResponse answer = next_answer(request);
    // The delay comes before every ending, a reset or a silent close included. kCloseWithoutAnswer
    // matches neither branch and falls through to the close.
    if (pause(answer.delay)) {
      if (answer.ending == FakeResponse::Ending::kReset) {
        // Lingering switched on with a time of zero makes close send a reset in place of the
        // normal end of the connection.
        linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else if (answer.ending == FakeResponse::Ending::kAnswer) {
        send_answer(connection, answer);
      }
    }
  }
  ::close(connection);
}

FakeResponse FakeHttpServer::next_answer(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the answer is chosen, so requests() also shows requests that get a 404, a
  // reset or no answer.
  requests_.push_back(request);
  auto route = routes_.find({request.method, request.path});
  FakeResponse answer = FakeResponse::status(404, "Not Found");
  if (route != routes_.end() && !route->second.empty()) {
    answer = route->second.front();
    // The last answer is never removed: with A and B queued, three requests get A, B, B.
    if (route->second.size() > 1) route->second.erase(route->second.begin());
  }
  // The header goes on this request's copy, so a repeated answer does not collect one more each
  // time.
  if (answer.google_flavor && request.path.starts_with("/computeMetadata/")) {
    answer.headers.emplace_back("Metadata-Flavor", "Google");
  }
  return answer;
}

void FakeHttpServer::send_answer(int connection, const FakeResponse& answer) {
  std::string bytes;
  if (answer.raw) {
    bytes = *answer.raw;
  } else {
    for (const std::string& head : answer.interim) bytes += head + "\r\n\r\n";
    bytes += answer.status_line + "\r\n";
    for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
    if (answer.send_content_length) {
      bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    bytes += "\r\n" + answer.body;
  }
  if (answer.drip.count() == 0) {
    if (!send_all(connection, bytes.data(), bytes.size())) return;
  } else {
    // The pause follows each byte, the last one too: 3 bytes with a drip of 10 ms take about 30
    // ms.
    for (char byte : bytes) {
      if (!send_all(connection, &byte, 1) || !pause(answer.drip)) return;
    }
  }
  if (!answer.endless.empty()) send_endlessly(connection, answer.endless);
}

void FakeHttpServer::send_endlessly(int connection, const std::string& piece) {
  // The piece must not be empty, or filling the block would not end; send_answer checks that. A
  // piece of 5 bytes is repeated 3277 times, to 16385 bytes.
  std::string block;
  while (block.size() < 16 * 1024) block += piece;
  while (send_all(connection, block.data(), block.size())) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
}

bool FakeHttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the predicate's value, so a stopping server gives false at once, even for a
  // zero duration, and spurious wakeups do not cut the pause short.
  return !stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace metering_heartbeat::testsupport

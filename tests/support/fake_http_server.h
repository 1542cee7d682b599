#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace metering_heartbeat::testsupport {

// One request as the fake server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // the target up to its "?"
  std::string query;  // the target after its "?", empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The value of the first header named `name` (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// How the fake server answers one request. The default is "HTTP/1.1 200 OK"
// with a Content-Length header and an empty body.
struct FakeResponse {
  enum class Ending {
    kAnswer,              // sends the answer, then closes
    kCloseWithoutAnswer,  // reads the request, then closes without a byte
    kReset,               // reads the request, then resets the connection
  };

  // Heads of interim answers sent first, each as given and followed by an
  // empty line ("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload").
  std::vector<std::string> interim;
  std::string status_line = "HTTP/1.1 200 OK";  // sent as given, followed by CRLF
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_content_length = true;
  // Adds "Metadata-Flavor: Google" to an answer (not a raw one) to a path
  // under /computeMetadata/, as the GCP service marks each of its answers.
  bool google_flavor = true;
  std::chrono::milliseconds delay{0};  // before the first byte of the answer
  std::chrono::milliseconds drip{0};   // between bytes of the answer, when non-zero
  Ending ending = Ending::kAnswer;
  // When set, sent byte for byte in place of the status line, headers and body above.
  std::optional<std::string> raw;
  // When not empty, sent after the answer over and over until the client
  // stops reading or the server stops: an answer that never ends.
  std::string endless;

  // "HTTP/1.1 {code} {reason}" (an empty reason leaves the trailing space) with `body`.
  static FakeResponse status(int code, const std::string& reason, std::string body = "");
  static FakeResponse ok(std::string body);
  // `bytes` as they are, then `endless` for ever when it is not empty.
  static FakeResponse raw_bytes(std::string bytes, std::string endless = "");
};

// A small HTTP/1.1 server on raw sockets for tests: it can send any status
// line and any bytes, pause, drip, reset or hang up, and records every
// request. Each connection carries one request and is served on a thread of
// its own, so a slow answer never holds up the next connection.
//
// Answers are chosen by method and path (the query is ignored): the queued
// answers of a route are used in order and the last one repeats. A request
// without a route gets "HTTP/1.1 404 Not Found" (marked as GCP's, under
// /computeMetadata/).
class FakeHttpServer {
 public:
  // Listens on `address` ("127.0.0.1", "169.254.169.254", "::1", ...) and
  // `port` (0 picks a free one). Throws std::system_error when it cannot.
  explicit FakeHttpServer(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://{address}:{port}", brackets around an IPv6 address.
  std::string base_url() const;

  void on(const std::string& method, const std::string& path, std::vector<FakeResponse> answers);
  void on_get(const std::string& path, std::vector<FakeResponse> answers) {
    on("GET", path, std::move(answers));
  }

  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int connection);
  FakeResponse next_answer(const RecordedRequest& request);
  void send_answer(int connection, const FakeResponse& answer);
  void send_endlessly(int connection, const std::string& piece);
  // Sleeps for `duration` unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds duration);

  std::string address_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wake_pipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, std::vector<FakeResponse>> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

}  // namespace metering_heartbeat::testsupport

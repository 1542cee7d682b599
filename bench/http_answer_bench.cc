/*
 * Measures the time and heap allocations of parsing a complete HTTP answer held in memory, without
 * a socket. Each benchmark builds its answer text once, framed by a length or in chunks, and hands
 * it to a shared loop that feeds the parser in pieces of bounded size.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "allocation_counter.h"
#include "metadatahttp/http_answer_parser.h"
#include "metadatahttp/http_request.h"

namespace {

using metering_heartbeat::metadatahttp::HttpAnswerParser;
using metering_heartbeat::metadatahttp::RequestBounds;

// An Azure instance document of about 2 KiB, the largest answer a lookup reads.
std::string instance_document() {
  std::string document =
      R"({"compute":{"vmId":"02aab8a4-74ef-476e-8182-f6d2ba4166a6","vmSize":"Standard_D2s_v3",)"
      R"("tags":")";
  document.append(1800, 't');
  return document + R"("},"network":{"interface":[{"ipv4":{"ipAddress":[)"
                    R"({"privateIpAddress":"10.1.0.4"}]}}]}})";
}

std::string with_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The 1,979-byte instance document in chunks of 256 gives seven full chunks, each headed "100" in
// hexadecimal, and a last one of 187 bytes headed "bb".
std::string chunked(const std::string& body, size_t chunk) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t offset = 0; offset < body.size(); offset += chunk) {
    size_t size = std::min(chunk, body.size() - offset);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    answer.append(line).append(body, offset, size).append("\r\n");
  }
  // The chunk of size zero ends the body, and the empty line after it ends the answer.
  return answer + "0\r\n\r\n";
}

// Reads `answer` as it would arrive in receives of at most `piece` bytes, and
// reports the heap allocations per answer beside the time.
void read_answers(benchmark::State& state, const std::string& answer, size_t piece) {
  HttpAnswerParser parser(
      {RequestBounds::kHeadBytes, RequestBounds::kBodyBytes, RequestBounds::kInterimAnswers});
  // The offset starts at zero on every call, so the one parser reads the same answer afresh each
  // time.
  auto read_once = [&] {
    size_t offset = 0;
    return parser.read([&](std::span<char> room) {
      // Once the answer is used up the count is 0, as a receive reports a closed connection.
      size_t count = std::min({piece, room.size(), answer.size() - offset});
      std::memcpy(room.data(), answer.data() + offset, count);
      offset += count;
      return count;
    });
  };
  // One read before counting keeps first-use allocations out of the average.
  benchmark::DoNotOptimize(read_once());
  const std::uint64_t before = bench::allocation_count();
  for (auto _ : state) benchmark::DoNotOptimize(read_once());
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench::allocation_count() - before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

void BM_ReadDocumentWithLength(benchmark::State& state) {
  read_answers(state, with_length(instance_document()), 16 * 1024);
}
BENCHMARK(BM_ReadDocumentWithLength);

// Chunks of 256 bytes, arriving in receives of 1,448 bytes (one TCP segment).
void BM_ReadDocumentChunked(benchmark::State& state) {
  // The answer is 2,086 bytes, so a first receive of 1,448 ends inside the sixth chunk, and the
  // parser has to resume in the middle of its data.
  read_answers(state, chunked(instance_document(), 256), 1448);
}
BENCHMARK(BM_ReadDocumentChunked);

// The largest body a request accepts.
void BM_ReadBodyAtItsBound(benchmark::State& state) {
  read_answers(state, with_length(std::string(RequestBounds::kBodyBytes, 'b')), 64 * 1024);
}
BENCHMARK(BM_ReadBodyAtItsBound)->Unit(benchmark::kMicrosecond);

}  // namespace

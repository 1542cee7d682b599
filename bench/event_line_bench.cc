#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "allocation_counter.h"
#include "event/event_line.h"
#include "meteringevents.pb.h"
#include "support/sample_events.h"

namespace {

// Runs `render` once before counting, so that one-time set-up is not charged
// to the calls, and reports the heap allocations per call beside the time.
template <typename Render>
void run_counting_allocations(benchmark::State& state, Render render) {
  benchmark::DoNotOptimize(render());
  const std::uint64_t before = bench::allocation_count();
  for (auto _ : state) {
    std::string line = render();
    benchmark::DoNotOptimize(line);
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench::allocation_count() - before), benchmark::Counter::kAvgIterations);
}

void BM_RenderEventLine(benchmark::State& state) {
  // The stamped version 3 sample event, the largest kind the system emits.
  const meteringevents::MeteringEvent event =
      metering_heartbeat::testsupport::sample_event_version3();
  run_counting_allocations(
      state, [&event] { return metering_heartbeat::event::render_event_line(event); });
}
BENCHMARK(BM_RenderEventLine);

// The same line through the JSON printer of Protocol Buffers, for comparison.
void BM_ProtobufJsonPrinter(benchmark::State& state) {
  const meteringevents::MeteringEvent event =
      metering_heartbeat::testsupport::sample_event_version3();
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.preserve_proto_field_names = true;
  run_counting_allocations(state, [&event, &options] {
    std::string line;
    if (!google::protobuf::util::MessageToJsonString(event, &line, options).ok()) line.clear();
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
  });
}
BENCHMARK(BM_ProtobufJsonPrinter);

}  // namespace

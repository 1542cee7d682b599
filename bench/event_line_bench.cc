#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "allocation_counter.h"
#include "event/event_line.h"
#include "meteringevents.pb.h"

namespace {

// The stamped version 3 sample event, the largest kind the system emits.
meteringevents::MeteringEvent sample_event() {
  meteringevents::MeteringEvent event;
  event.set_id("5f0c8a2e-7b1d-4c3e-9a6f-2d4b8e1c7a90");
  event.set_timestamp(1596712345678);
  event.set_version(3);
  event.set_servicetype(meteringevents::ServiceType::ARBORIX);
  event.set_serviceversion("2.4.1");
  auto* heartbeat = event.mutable_clusterinstanceheartbeat();
  auto* instance = heartbeat->add_instances();
  instance->set_id("i-0f1e2d3c4b5a69788");
  instance->set_type("m5.2xlarge");
  instance->set_ipaddress("10.0.12.34");
  instance->mutable_additionalmetadata()->set_hostgroup("worker");
  auto* resource = heartbeat->mutable_meteredresourcemetadata();
  resource->set_zok("res-cluster-7a41");
  resource->set_name("demo-cluster");
  resource->set_creatorzok("res-user-19c2");
  resource->set_environmentzok("res-env-03d8");
  event.mutable_serviceconfiguration()->set_servicefeature(meteringevents::ServiceFeature::SPARK);
  return event;
}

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
  const meteringevents::MeteringEvent event = sample_event();
  run_counting_allocations(state, [&event] { return event::render_event_line(event); });
}
BENCHMARK(BM_RenderEventLine);

// The same line through the JSON printer of Protocol Buffers, for comparison.
void BM_ProtobufJsonPrinter(benchmark::State& state) {
  const meteringevents::MeteringEvent event = sample_event();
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

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "instancemetadata/instance_metadata_inspector.h"
#include "streams/diagnostics.h"

namespace {

// The lookup must never meet a real metadata service: the benchmarks run only
// inside scripts/in-private-network.sh, and each moves its thread into a
// network namespace of its own first.
bool enter_fresh_network(benchmark::State& state) {
  const char* flag = std::getenv("METERING_HEARTBEAT_PRIVATE_NETWORK");
  if (flag == nullptr || std::string(flag) != "1") {
    state.SkipWithError("run through scripts/in-private-network.sh");
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    state.SkipWithError(("unshare(CLONE_NEWNET): " + std::string(std::strerror(errno))).c_str());
    return false;
  }
  if (std::system("ip link set lo up") != 0) {
    state.SkipWithError("ip link set lo up failed");
    return false;
  }
  return true;
}

// The name servers of /etc/resolv.conf.
std::vector<std::string> name_servers() {
  std::vector<std::string> servers;
  std::ifstream resolv_conf("/etc/resolv.conf");
  std::string keyword;
  std::string address;
  while (resolv_conf >> keyword) {
    if (keyword == "nameserver" && resolv_conf >> address) servers.push_back(address);
  }
  return servers;
}

// Routes the metadata address and every name server to an ifb device, which
// drops what it is sent: connections and DNS queries get no answer at all.
bool blackhole_metadata_and_dns(benchmark::State& state) {
  std::string commands =
      "ip link add mhb0 type ifb && ip link set mhb0 up && ip addr add 10.200.0.1/24 dev mhb0 && "
      "ip route add 169.254.169.254/32 dev mhb0";
  for (const std::string& server : name_servers()) {
    commands += " && ip route add " + server + " dev mhb0";
  }
  if (std::system(commands.c_str()) != 0) {
    state.SkipWithError("cannot set up the ifb blackhole");
    return false;
  }
  return true;
}

void run_lookups(benchmark::State& state) {
  int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  metering_heartbeat::streams::DiagnosticsChannel::redirect_for_testing(null_device);
  metering_heartbeat::instancemetadata::InstanceMetadataInspector inspector;
  for (auto _ : state) {
    benchmark::DoNotOptimize(inspector.lookup_metadata());
  }
  metering_heartbeat::streams::DiagnosticsChannel::redirect_for_testing(-1);
  ::close(null_device);
}

// Only lo exists: the metadata address is unroutable and DNS fails at once.
void BM_LookupNothingReachable(benchmark::State& state) {
  if (!enter_fresh_network(state)) return;
  run_lookups(state);
}
BENCHMARK(BM_LookupNothingReachable)->Unit(benchmark::kMillisecond)->UseRealTime();

// Packets to the metadata address and the name servers vanish: each request
// waits out its 0.1 s bound (EC2, Azure VM connections; the GCP name).
void BM_LookupBlackholed(benchmark::State& state) {
  if (!enter_fresh_network(state) || !blackhole_metadata_and_dns(state)) return;
  run_lookups(state);
}
BENCHMARK(BM_LookupBlackholed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "instancemetadata/answer_reader.h"

namespace {

using metering_heartbeat::instancemetadata::AnswerReader;

constexpr size_t kAnswerBytes = 1024 * 1024;

// {"00000":0,"00001":0,...}: 100,000 distinct names in 1,000,001 bytes, the
// answer that costs most per byte when each name is compared with those before.
std::string answer_of_many_names() {
  std::string answer = "{";
  char member[32];
  for (int index = 0; index < 100000; ++index) {
    std::snprintf(member, sizeof member, "%s\"%05d\":0", index == 0 ? "" : ",", index);
    answer += member;
  }
  return answer + "}";
}

void read_answer(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) benchmark::DoNotOptimize(AnswerReader::read(answer));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

void BM_ReadAnswerOfManyNames(benchmark::State& state) {
  read_answer(state, answer_of_many_names());
}
BENCHMARK(BM_ReadAnswerOfManyNames)->Unit(benchmark::kMillisecond);

// The cheapest answer of the same size, for comparison.
void BM_ReadAnswerOfOneLongString(benchmark::State& state) {
  read_answer(state, "\"" + std::string(kAnswerBytes - 2, 's') + "\"");
}
BENCHMARK(BM_ReadAnswerOfOneLongString)->Unit(benchmark::kMillisecond);

}  // namespace

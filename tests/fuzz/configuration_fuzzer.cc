// Reads any bytes as the configuration file and then every value the program
// asks for, as text, integer and decimal number: each step either succeeds or
// fails with a ConfigurationError, never otherwise.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "config/configuration.h"

namespace {

// The sections and keys the program reads, and a few more for references
// between keys; tests/fuzz/configuration_fuzzer.dict holds the same names.
constexpr std::string_view kSections[] = {"Event", "Output", "DEFAULT", "event"};
constexpr std::string_view kKeys[] = {"Path",
                                      "MaxBytes",
                                      "BackupCount",
                                      "InstanceID",
                                      "InstanceType",
                                      "InstanceIP",
                                      "MeteredResourceZOK",
                                      "ClusterZOK",
                                      "ServiceType",
                                      "ServiceVersion",
                                      "CreatorZOK",
                                      "EnvironmentZOK",
                                      "HostGroup",
                                      "MeteredResourceName",
                                      "Period",
                                      "ServiceConfiguration",
                                      "dir",
                                      "a"};

std::string directory_path;
std::string file_path;

void remove_scratch_file() {
  unlink(file_path.c_str());
  rmdir(directory_path.c_str());
}

template <typename Read>
void read_value(Read read) {
  try {
    read();
  } catch (const metering_heartbeat::config::ConfigurationError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory: the file is written anew for every input.
  char directory[] = "/dev/shm/configuration-fuzzer-XXXXXX";
  if (mkdtemp(directory) == nullptr) std::abort();
  directory_path = directory;
  file_path = directory_path + "/heartbeat.ini";
  std::atexit(remove_scratch_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(file_path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) std::abort();
  }
  metering_heartbeat::config::Configuration configuration;
  try {
    if (!configuration.read(file_path)) std::abort();
  } catch (const metering_heartbeat::config::ConfigurationError&) {
    return 0;
  }
  for (const std::string_view section : kSections) {
    read_value([&] { configuration.section(section); });
    for (const std::string_view key : kKeys) {
      read_value([&] { configuration.text_value(section, key); });
      read_value([&] { configuration.optional_text_value(section, key); });
      read_value([&] { configuration.integer_value(section, key); });
      read_value([&] { configuration.decimal_value(section, key); });
    }
  }
  return 0;
}

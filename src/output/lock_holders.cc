#include "output/lock_holders.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace metering_heartbeat::output {
namespace {

// A /proc mounted for another PID namespace would give numbers that name
// other processes here: it counts only when it knows this process by its own.
bool proc_is_of_this_namespace() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self", error);
  return !error && self.string() == std::to_string(::getpid());
}

bool all_digits(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The fdinfo "lock:" line of an open file description lock on the file:
// "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:10953059 0 EOF".
bool names_the_lock(const std::filesystem::path& fdinfo, const std::string& file_key) {
  std::ifstream info(fdinfo);
  std::string line;
  while (std::getline(info, line)) {
    if (!line.starts_with("lock:") || line.find(" OFDLCK ") == std::string::npos) continue;
    if (line.find(file_key) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> processes_holding_lock(uint64_t device, uint64_t inode) {
  std::vector<pid_t> holders;
  if (!proc_is_of_this_namespace()) return holders;
  // As the kernel writes it: major and minor in hexadecimal, the inode in decimal.
  char key[64];
  std::snprintf(key, sizeof key, " %02x:%02x:%llu ", ::major(static_cast<dev_t>(device)),
                ::minor(static_cast<dev_t>(device)), static_cast<unsigned long long>(inode));
  const std::string file_key = key;
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (!all_digits(name)) continue;
    std::error_code unseen;
    for (std::filesystem::directory_iterator info(process->path() / "fdinfo", unseen);
         !unseen && info != end; info.increment(unseen)) {
      if (names_the_lock(info->path(), file_key)) {
        holders.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  std::sort(holders.begin(), holders.end());
  return holders;
}

}  // namespace metering_heartbeat::output

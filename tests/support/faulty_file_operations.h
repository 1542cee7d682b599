#pragma once

#include <cerrno>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "output/file_operations.h"

namespace metering_heartbeat::testsupport {

// The real file system, except for the calls told to fail: a failing call
// does nothing and returns its error, apart from a short write, which writes
// the first bytes of the data for real and reports only those. kSize stands
// for measuring the file, by its descriptor (size) or its path (path_status).
class FaultyFileOperations final : public metering_heartbeat::output::FileOperations {
 public:
  enum class Call { kOpen, kSize, kWrite, kTruncate, kClose, kRename, kRemove, kList };

  // From now on every `call` fails with `error_number`.
  void fail(Call call, int error_number);
  // From now on every write stops after `bytes` bytes, without an error.
  void write_short(size_t bytes);
  // Every call works again.
  void heal();

  std::error_code open_for_append(const std::string& path, int* descriptor) override;
  std::error_code size(int descriptor, int64_t* size) override;
  std::error_code write(int descriptor, std::string_view data, size_t* written) override;
  std::error_code fifo_fill(int descriptor, size_t* unread, size_t* capacity) override;
  std::error_code truncate(int descriptor, int64_t size) override;
  std::error_code close(int descriptor) override;
  std::error_code rename(const std::string& from, const std::string& to) override;
  std::error_code remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  std::error_code path_status(const std::string& path,
                              metering_heartbeat::output::FileStatus* status) override;
  std::error_code open_file_status(int descriptor,
                                   metering_heartbeat::output::FileStatus* status) override;
  std::error_code list_directory(const std::string& directory,
                                 std::vector<std::string>* names) override;

 private:
  std::optional<std::error_code> failure(Call call);

  metering_heartbeat::output::FileOperations& real_ =
      metering_heartbeat::output::FileOperations::system();
  std::mutex mutex_;
  std::map<Call, int> failures_;
  std::optional<size_t> short_write_;
};

}  // namespace metering_heartbeat::testsupport

/*
 * Passes file operations on to real_ unless a test has set a failure for that kind of call. Each
 * wrapper that can fail asks failure() first and returns the chosen error; a write can also be cut
 * short. Settings last until heal() and are guarded by mutex_, so a test can change them while
 * another thread does the writing.
 */
#include "support/faulty_file_operations.h"

namespace metering_heartbeat::testsupport {

void FaultyFileOperations::fail(Call call, int error_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One error is kept per kind of call; setting it again replaces the number.
  failures_[call] = error_number;
}

void FaultyFileOperations::write_short(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_write_ = bytes;
}

void FaultyFileOperations::heal() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clears failures and the short write together, so that the operations go straight to real_
  // again.
  failures_.clear();
  short_write_.reset();
}

std::optional<std::error_code> FaultyFileOperations::failure(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = failures_.find(call);
  if (found == failures_.end()) return std::nullopt;
  // The number is an errno value, so the system category lets callers compare it with std::errc
  // conditions as they would a real error.
  return std::error_code(found->second, std::system_category());
}

std::error_code FaultyFileOperations::open_for_append(const std::string& path, int* descriptor) {
  if (auto error = failure(Call::kOpen)) return *error;
  return real_.open_for_append(path, descriptor);
}

std::error_code FaultyFileOperations::size(int descriptor, int64_t* size) {
  if (auto error = failure(Call::kSize)) return *error;
  return real_.size(descriptor, size);
}

std::error_code FaultyFileOperations::write(int descriptor, std::string_view data,
                                            size_t* written) {
  // A set failure comes before a short write: nothing reaches the file, and the count is zeroed so
  // that the caller does not read a stale one.
  if (auto error = failure(Call::kWrite)) {
    *written = 0;
    return *error;
  }
  std::optional<size_t> limit;
  {
    // The limit is copied under the lock and the lock released before the real write, which may
    // block.
    std::lock_guard<std::mutex> lock(mutex_);
    limit = short_write_;
  }
  // With a limit of 3, 10 bytes become 3 and the call still succeeds; the caller sees the
  // shortfall only in *written. Data within the limit goes out whole.
  if (limit && *limit < data.size()) data = data.substr(0, *limit);
  return real_.write(descriptor, data, written);
}

std::error_code FaultyFileOperations::truncate(int descriptor, int64_t size) {
  if (auto error = failure(Call::kTruncate)) return *error;
  return real_.truncate(descriptor, size);
}

// A failing close still releases the descriptor, as close(2) does.
std::error_code FaultyFileOperations::close(int descriptor) {
  // The real close runs first, so a set failure hides its result but leaks no descriptor.
  std::error_code result = real_.close(descriptor);
  if (auto error = failure(Call::kClose)) return *error;
  return result;
}

std::error_code FaultyFileOperations::rename(const std::string& from, const std::string& to) {
  if (auto error = failure(Call::kRename)) return *error;
  return real_.rename(from, to);
}

std::error_code FaultyFileOperations::remove(const std::string& path) {
  if (auto error = failure(Call::kRemove)) return *error;
  return real_.remove(path);
}

bool FaultyFileOperations::exists(const std::string& path) { return real_.exists(path); }

std::error_code FaultyFileOperations::path_status(const std::string& path,
                                                  metering_heartbeat::output::FileStatus* status) {
  // Shares kSize with size(), so failing that call makes both report the error.
  if (auto error = failure(Call::kSize)) return *error;
  return real_.path_status(path, status);
}

std::error_code FaultyFileOperations::fifo_fill(int descriptor, size_t* unread, size_t* capacity) {
  // No kind of call covers this one, open_file_status or exists, so they give real results even
  // while others fail.
  return real_.fifo_fill(descriptor, unread, capacity);
}

std::error_code FaultyFileOperations::open_file_status(
    int descriptor, metering_heartbeat::output::FileStatus* status) {
  return real_.open_file_status(descriptor, status);
}

std::error_code FaultyFileOperations::list_directory(const std::string& directory,
                                                     std::vector<std::string>* names) {
  if (auto error = failure(Call::kList)) return *error;
  return real_.list_directory(directory, names);
}

}  // namespace metering_heartbeat::testsupport

#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace metering_heartbeat::output {

// Which file a name or a descriptor leads to, and what the writer needs to
// know of it.
struct FileStatus {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  bool regular = false;  // not a device, FIFO, socket or directory
  bool fifo = false;

  bool same_file(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The file-system calls the heartbeat writer makes, behind one narrow seam so
// that tests can make any of them fail on demand. Each call returns the
// operating system's error (empty on success) and retries interrupted calls
// itself.
class FileOperations {
 public:
  virtual ~FileOperations() = default;

  // Opens `path` write-only for appending, close-on-exec and non-blocking,
  // creating it when absent with mode 0666 as limited by the process's
  // umask. Never waits: a FIFO without a reader fails with ENXIO, and writes
  // to a full FIFO fail with EAGAIN.
  virtual std::error_code open_for_append(const std::string& path, int* descriptor) = 0;
  // The position of the end of the open file, as it is now.
  virtual std::error_code size(int descriptor, int64_t* size) = 0;
  // Exactly one write(2) of `data`; `*written` may come back shorter than it.
  virtual std::error_code write(int descriptor, std::string_view data, size_t* written) = 0;
  // What the open FIFO holds that its reader has not read yet, and how many
  // bytes it holds at most, both in bytes.
  virtual std::error_code fifo_fill(int descriptor, size_t* unread, size_t* capacity) = 0;
  // Cuts the open file to `size` bytes.
  virtual std::error_code truncate(int descriptor, int64_t size) = 0;
  // Releases the descriptor, whatever the result.
  virtual std::error_code close(int descriptor) = 0;
  // Replaces `to` with `from` atomically.
  virtual std::error_code rename(const std::string& from, const std::string& to) = 0;
  virtual std::error_code remove(const std::string& path) = 0;
  // True when `path` names something, following symbolic links.
  virtual bool exists(const std::string& path) = 0;
  // The file that `path` names now, following symbolic links.
  virtual std::error_code path_status(const std::string& path, FileStatus* status) = 0;
  // The open file.
  virtual std::error_code open_file_status(int descriptor, FileStatus* status) = 0;
  // The names in `directory`, without "." and "..", in no particular order.
  virtual std::error_code list_directory(const std::string& directory,
                                         std::vector<std::string>* names) = 0;

  // The real file system, shared by the whole process.
  static FileOperations& system();
};

// A file operation that failed: what was done, where, and why. Failures of
// the operating system carry its error's name as their kind ("ENOSPC") and
// its text as their message; a write that stopped short has a kind of its own.
class FileError : public std::runtime_error {
 public:
  FileError(std::string operation, std::string where, std::string kind, std::string message);

  // The failed call of the operating system on `where`.
  static FileError from_os(std::string operation, std::string where, std::error_code error);
  // Throws from_os(...) when `error` holds one: where every error of the
  // operating system becomes a failure of the line.
  static void check(std::error_code error, const char* operation, const std::string& where);

  const std::string& operation() const { return operation_; }
  const std::string& where() const { return where_; }
  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  std::string operation_;
  std::string where_;
  std::string kind_;
  std::string message_;
};

}  // namespace metering_heartbeat::output

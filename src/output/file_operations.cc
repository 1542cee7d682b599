/*
 * Carries out file operations directly on the operating system and turns their failures into
 * values or exceptions. The calls hand results back through pointers and return errno as an error
 * code, without throwing for it. A caller that wants an exception passes that code to
 * FileError::check, which adds the operation, the place and the error's name. The one shared
 * implementation has no fields, so descriptors and their lifetimes are the caller's to manage.
 */
#include "output/file_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/system_call.h"
#include "text/errno_name.h"

namespace metering_heartbeat::output {
namespace {

// Must run straight after the failed call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

FileStatus file_status(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size), S_ISREG(status.st_mode), S_ISFIFO(status.st_mode)};
}

class SystemFileOperations final : public FileOperations {
 public:
  std::error_code open_for_append(const std::string& path, int* descriptor) override {
    int opened = base::retry_on_interrupt([&] {
      return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    });
    if (opened < 0) return last_error();
    *descriptor = opened;
    return {};
  }

  // Seeking to the end is the cheapest way to learn the size of an open file,
  // and harmless: with O_APPEND every write goes to the end anyway.
  std::error_code size(int descriptor, int64_t* size) override {
    // A FIFO cannot seek, so for one this returns an error; fifo_fill is the call that measures
    // it.
    off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end < 0) return last_error();
    *size = end;
    return {};
  }

  std::error_code write(int descriptor, std::string_view data, size_t* written) override {
    // A short count is still a success, so the caller has to compare it with the size of the data.
    ssize_t count =
        base::retry_on_interrupt([&] { return ::write(descriptor, data.data(), data.size()); });
    if (count < 0) {
      *written = 0;
      return last_error();
    }
    *written = static_cast<size_t>(count);
    return {};
  }

  std::error_code fifo_fill(int descriptor, size_t* unread, size_t* capacity) override {
    const int size = ::fcntl(descriptor, F_GETPIPE_SZ);
    int count = 0;
    // The second call runs only if the first succeeded, so errno belongs to whichever failed. A
    // descriptor that is not a pipe already fails at the first.
    if (size < 0 || ::ioctl(descriptor, FIONREAD, &count) < 0) return last_error();
    *unread = static_cast<size_t>(count);
    *capacity = static_cast<size_t>(size);
    return {};
  }

  std::error_code truncate(int descriptor, int64_t size) override {
    // A size beyond the present end would lengthen the file with zero bytes instead of cutting it.
    if (base::retry_on_interrupt([&] { return ::ftruncate(descriptor, size); }) < 0)
      return last_error();
    return {};
  }

  // Linux releases the descriptor even when close(2) is interrupted, so an
  // interrupted close is not retried (that could close a descriptor that
  // another thread has just opened) and counts as done.
  std::error_code close(int descriptor) override {
    if (::close(descriptor) < 0 && errno != EINTR) return last_error();
    return {};
  }

  std::error_code rename(const std::string& from, const std::string& to) override {
    // Both names must lie on the same mounted file system; otherwise the call fails with EXDEV.
    if (base::retry_on_interrupt([&] { return ::rename(from.c_str(), to.c_str()); }) < 0) {
      return last_error();
    }
    return {};
  }

  std::error_code remove(const std::string& path) override {
    // A path that is already gone is an error here (ENOENT), and unlink does not remove
    // directories.
    if (base::retry_on_interrupt([&] { return ::unlink(path.c_str()); }) < 0) return last_error();
    return {};
  }

  bool exists(const std::string& path) override {
    struct stat status = {};
    // Any failure of stat counts as false, so a dangling link or a parent directory that may not
    // be searched looks the same as an absent file.
    return base::retry_on_interrupt([&] { return ::stat(path.c_str(), &status); }) == 0;
  }

  std::error_code path_status(const std::string& path, FileStatus* status) override {
    struct stat found = {};
    if (base::retry_on_interrupt([&] { return ::stat(path.c_str(), &found); }) < 0)
      return last_error();
    *status = file_status(found);
    return {};
  }

  // Follows the descriptor, not a name, so the answer stays with the file after a rename.
  // Comparing it with path_status through same_file shows whether the path now leads elsewhere.
  std::error_code open_file_status(int descriptor, FileStatus* status) override {
    struct stat found = {};
    if (::fstat(descriptor, &found) < 0) return last_error();
    *status = file_status(found);
    return {};
  }

  std::error_code list_directory(const std::string& directory,
                                 std::vector<std::string>* names) override {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return last_error();
    // Cleared only once the directory is open: a failed open leaves the caller's list untouched,
    // while a failure midway leaves the names read so far.
    names->clear();
    // readdir(3) tells the end from a failure by errno alone.
    const dirent* entry = nullptr;
    // errno is reset before every read, because the work on the previous entry may have left a
    // value that would pass for a failure at the end.
    while ((errno = 0, entry = ::readdir(listing)) != nullptr) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
    }
    // Kept before closedir, which may change errno.
    const std::error_code error = errno != 0 ? last_error() : std::error_code();
    ::closedir(listing);
    return error;
  }
};

// A number without a known name still gets a usable kind, such as "errno 4095".
std::string error_name(int error_number) {
  const char* name = text::errno_name(error_number);
  return name != nullptr ? name : "errno " + std::to_string(error_number);
}

}  // namespace

FileOperations& FileOperations::system() {
  // Built on the first call, and just once even when several threads arrive together.
  static SystemFileOperations operations;
  return operations;
}

// The base class is initialised first, so the full text is put together while the parameters are
// still whole; only then are they moved into the fields. It reads like "write /data/out: No space
// left on device".
FileError::FileError(std::string operation, std::string where, std::string kind,
                     std::string message)
    : std::runtime_error(operation + " " + where + ": " + message),
      operation_(std::move(operation)),
      where_(std::move(where)),
      kind_(std::move(kind)),
      message_(std::move(message)) {}

// The kind is looked up by number as an errno value, so the code should come from the system
// category, as last_error() makes it.
FileError FileError::from_os(std::string operation, std::string where, std::error_code error) {
  return FileError(std::move(operation), std::move(where), error_name(error.value()),
                   error.message());
}

// An empty code does nothing, so a call's result can be passed in directly.
void FileError::check(std::error_code error, const char* operation, const std::string& where) {
  if (error) throw from_os(operation, where, error);
}

}  // namespace metering_heartbeat::output

#pragma once

#include <map>
#include <string>
#include <string_view>

namespace metering_heartbeat::testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. Throws std::runtime_error when it
// cannot be made.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::string& path() const { return path_; }
  // The absolute path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to the file `name` in the directory and returns its path.
  std::string write(const std::string& name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file at `path` with `content`; throws std::runtime_error when it cannot.
void write_file(const std::string& path, const std::string& content);

// Whether `name` is that of a heartbeat file's lock file (".NAME.lock").
bool is_lock_file(std::string_view name);

// Name to content of every regular file directly in `directory`, but for the
// lock files, which belong to the writer, not to what it writes.
std::map<std::string, std::string> directory_files(const std::string& directory);

}  // namespace metering_heartbeat::testsupport

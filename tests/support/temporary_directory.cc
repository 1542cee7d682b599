/*
 * Creates and removes a scratch directory and offers helpers to write, read back and list files,
 * so that a test can compare a directory's content with an expected map.
 */
#include "support/temporary_directory.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace metering_heartbeat::testsupport {

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "metering-heartbeat-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory from " + pattern);
  }
  path_ = pattern;
}

std::string TemporaryDirectory::write(const std::string& name, std::string_view bytes) const {
  const std::string path = file(name);
  write_file(path, std::string(bytes));
  return path;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The overload taking an error code reports a failed removal there instead of throwing out of
  // the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream content;
  content << input.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output << content;
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows in
  // the check below.
  output.close();
  if (!output) throw std::runtime_error("cannot write " + path);
}

bool is_lock_file(std::string_view name) {
  return name.starts_with('.') && name.ends_with(".lock");
}

std::map<std::string, std::string> directory_files(const std::string& directory) {
  std::map<std::string, std::string> files;
  std::error_code error;
  // A directory that cannot be opened yields an empty map, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !is_lock_file(name)) {
      files[entry.path().filename().string()] = read_file(entry.path().string());
    }
  }
  return files;
}

}  // namespace metering_heartbeat::testsupport

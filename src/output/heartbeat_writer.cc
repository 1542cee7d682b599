#include "output/heartbeat_writer.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "output/rotation_rule.h"

namespace heartbeat {
namespace {

// Adds the components of `text` to `components`: "." and empty ones vanish,
// ".." takes the last one back (and stays at the root when there is none).
void add_components(std::string_view text, std::vector<std::string_view>& components) {
  while (!text.empty()) {
    size_t end = text.find('/');
    std::string_view component = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
  }
}

std::string current_working_directory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) {
    throw HeartbeatFileError("Cannot resolve the heartbeat file path: " + error.message());
  }
  return directory.string();
}

}  // namespace

std::string absolute_normal_path(std::string_view path, std::string_view working_directory) {
  std::vector<std::string_view> components;
  if (path.empty() || path.front() != '/') add_components(working_directory, components);
  add_components(path, components);
  if (components.empty()) return "/";
  std::string result;
  for (std::string_view component : components) {
    result.push_back('/');
    result.append(component);
  }
  return result;
}

std::unique_ptr<HeartbeatWriter> HeartbeatWriter::open(const std::string& path, int64_t max_bytes,
                                                       int64_t backup_count,
                                                       FileOperations& files) {
  std::string absolute = absolute_normal_path(path, current_working_directory());
  try {
    return std::unique_ptr<HeartbeatWriter>(
        new HeartbeatWriter(std::move(absolute), max_bytes, backup_count, files));
  } catch (const FileError& error) {
    throw HeartbeatFileError("Cannot open the heartbeat file " + error.where() + ": " +
                             error.message());
  }
}

HeartbeatWriter::HeartbeatWriter(std::string path, int64_t max_bytes, int64_t backup_count,
                                 FileOperations& files)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count), files_(files) {
  open_file();
}

HeartbeatWriter::~HeartbeatWriter() {
  if (descriptor_ >= 0) files_.close(descriptor_);
}

std::optional<FileError> HeartbeatWriter::write_line(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    handle_line(line);
  } catch (const FileError& failure) {
    return failure;
  }
  return std::nullopt;
}

void HeartbeatWriter::handle_line(std::string_view line) {
  if (descriptor_ < 0) open_file();
  // A fragment left by an earlier failed write would swallow the start of
  // this line, so the line feed that ends it comes first.
  size_t length = line.size() + 1 + (needs_line_feed_ ? 1 : 0);
  if (must_rotate(length)) rotate();
  record_.clear();
  if (needs_line_feed_) record_.push_back('\n');
  record_.append(line);
  record_.push_back('\n');
  write_record(record_);
}

void HeartbeatWriter::open_file() {
  FileError::check(files_.open_for_append(path_, &descriptor_), "open", path_);
}

// The size is measured afresh before every line, so that growth or truncation
// by another process counts.
bool HeartbeatWriter::must_rotate(size_t record_length) {
  if (max_bytes_ <= 0) return false;
  int64_t size = 0;
  FileError::check(files_.size(descriptor_, &size), "measure", path_);
  return RotationRule::is_due(size, record_length, max_bytes_);
}

// Closes the file, shifts the backups up by one and moves the file to
// backup 1, then opens a new file at the path. Without backups the same file
// is closed and opened again. A failure leaves the file closed (the next line
// reopens it) and whatever was already moved where it is.
void HeartbeatWriter::rotate() {
  int descriptor = std::exchange(descriptor_, -1);
  FileError::check(files_.close(descriptor), "close", path_);
  // Any fragment of a failed write moves away with the file.
  if (backup_count_ > 0 && RotationRule::shift_backups(files_, path_, backup_count_)) {
    needs_line_feed_ = false;
  }
  open_file();
}

// One write call per record: the line reaches the operating system at once,
// in one piece, and nothing is buffered here. A write that stops short leaves
// a fragment of the line at the end of the file, which is cut off again.
void HeartbeatWriter::write_record(std::string_view record) {
  size_t written = 0;
  std::error_code error = files_.write(descriptor_, record, &written);
  if (!error && written == record.size()) {
    needs_line_feed_ = false;
    return;
  }
  std::string fate;
  if (written > 0) {
    cut_fragment(written);
    fate = needs_line_feed_ ? "; the part written stays and the next line starts on a new line"
                            : "; the part written was cut off";
  }
  if (error) throw FileError::from_os("write", path_, error);
  throw FileError("write", path_, "short write",
                  "wrote " + std::to_string(written) + " of " + std::to_string(record.size()) +
                      " bytes" + fate);
}

// Cuts the `written` bytes of a short write off the end of the file. When
// that fails too, the next record begins with a line feed instead.
void HeartbeatWriter::cut_fragment(size_t written) {
  int64_t size = 0;
  bool cut = !files_.size(descriptor_, &size) &&
             !files_.truncate(descriptor_, size - static_cast<int64_t>(written));
  if (!cut) needs_line_feed_ = true;
}

}  // namespace heartbeat

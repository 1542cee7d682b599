#include "output/heartbeat_writer.h"

#include <limits.h>

#include <utility>

#include "output/heartbeat_location.h"
#include "output/rotation_rule.h"
#include "text/text_quoting.h"

namespace metering_heartbeat::output {

std::unique_ptr<HeartbeatWriter> HeartbeatWriter::open(const HeartbeatFileSettings& settings,
                                                       FileOperations& files) {
  HeartbeatFileSettings absolute = settings;
  const HeartbeatLocation location = HeartbeatLocation::resolve(settings.path);
  absolute.path = location.file;
  // Locked before the file is opened, so that a second program on the same
  // path leaves the first one's file as it is. A device or a FIFO is never
  // rotated, and a lock file beside it (in /dev, say) would be litter.
  std::optional<HeartbeatFileLock> lock;
  if (location.look() != HeartbeatLocation::Found::kOther) lock.emplace(location);
  try {
    return std::unique_ptr<HeartbeatWriter>(
        new HeartbeatWriter(std::move(absolute), files, std::move(lock)));
  } catch (const FileError& error) {
    throw HeartbeatFileError("Cannot open the heartbeat file " +
                             text::escaped_controls(error.where()) + ": " + error.message());
  }
}

HeartbeatWriter::HeartbeatWriter(HeartbeatFileSettings settings, FileOperations& files,
                                 std::optional<HeartbeatFileLock> lock)
    : settings_(std::move(settings)), files_(files), lock_(std::move(lock)) {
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
  const std::optional<int64_t> size = follow_path();
  // A fragment left by an earlier failed write would swallow the start of
  // this line, so the line feed that ends it comes first.
  size_t length = line.size() + 1 + (needs_line_feed_ ? 1 : 0);
  if (must_rotate(size, length)) rotate();
  record_.clear();
  if (needs_line_feed_) record_.push_back('\n');
  record_.append(line);
  record_.push_back('\n');
  write_record(record_);
}

// A fragment that stays at the end of another file is no concern of the file
// opened now; the same file opened again still ends with it.
void HeartbeatWriter::open_file() {
  const FileStatus previous = open_status_;
  const std::error_code opened = files_.open_for_append(path_, &descriptor_);
  if (opened == std::errc::no_such_device_or_address) {
    throw FileError("open", path_, "ENXIO", opened.message() + ": a FIFO that nothing reads");
  }
  FileError::check(opened, "open", path_);
  const std::error_code error = files_.open_file_status(descriptor_, &open_status_);
  if (error) {
    files_.close(std::exchange(descriptor_, -1));
    throw FileError::from_os("measure", path_, error);
  }
  if (!open_status_.same_file(previous)) needs_line_feed_ = false;
}

void HeartbeatWriter::close_file() {
  FileError::check(files_.close(std::exchange(descriptor_, -1)), "close", path_);
}

// One stat(2) of the path tells both whether it still names the open file
// and, when it does, the file's size as it is now (so that growth or
// truncation by another process counts). When the path names no file or
// another one, the open file is closed and the path opened again. When the
// path cannot be looked at (a lost permission, say), the open file stays and
// its size is left unknown.
std::optional<int64_t> HeartbeatWriter::follow_path() {
  FileStatus at_path;
  const std::error_code error = files_.path_status(path_, &at_path);
  if (!error && at_path.same_file(open_status_)) return at_path.size;
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    return std::nullopt;
  }
  close_file();
  open_file();
  return open_status_.size;
}

// A size left unknown is measured on the open file, and only when the file
// rotates at all.
bool HeartbeatWriter::must_rotate(std::optional<int64_t> size, size_t record_length) {
  if (!RotationRule::rotates(open_status_, settings_.max_bytes)) return false;
  if (!size) {
    int64_t measured = 0;
    FileError::check(files_.size(descriptor_, &measured), "measure", path_);
    size = measured;
  }
  return RotationRule::is_due(*size, record_length, settings_.max_bytes);
}

// Closes the file, shifts the backups up by one and moves the file to
// backup 1 (as the rule's backup count has it), then opens a new file at the
// path. Without backups the same file is closed and opened again. A failure
// leaves the file closed (the next line reopens it) and whatever was already
// moved where it is.
void HeartbeatWriter::rotate() {
  close_file();
  RotationRule::shift_backups(files_, path_, settings_.backup_count);
  open_file();
}

// One write call per record: the line reaches the operating system at once,
// in one piece, and nothing is buffered here. A write that stops short leaves
// a fragment of the line at the end of the file, which is cut off again.
void HeartbeatWriter::write_record(std::string_view record) {
  if (open_status_.fifo) make_sure_the_fifo_takes(record.size());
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

// The file opens non-blocking, so that a FIFO whose reader stalls never holds
// up the heartbeat or the termination: a write that does not fit fails
// instead of waiting. Up to PIPE_BUF bytes go whole or not at all; a longer
// record could go in part, which no FIFO can take back. The kernel puts such
// a write into page-sized slots, often starting a new one where the last
// write left a slot nearly empty, and how many slots the unread bytes take
// cannot be seen from outside: only an empty FIFO is sure to take the record
// whole, up to its capacity. A reader that keeps up leaves it empty between
// two events.
void HeartbeatWriter::make_sure_the_fifo_takes(size_t length) {
  if (length <= PIPE_BUF) return;
  size_t unread = 0;
  size_t capacity = 0;
  FileError::check(files_.fifo_fill(descriptor_, &unread, &capacity), "measure", path_);
  if (length > capacity) {
    throw FileError("write", path_, "EMSGSIZE",
                    "the line of " + std::to_string(length) + " bytes is longer than the " +
                        std::to_string(capacity) + " bytes the FIFO holds");
  }
  if (unread > 0) {
    throw FileError("write", path_, "EAGAIN",
                    "the FIFO still holds " + std::to_string(unread) +
                        " unread bytes, and a line of " + std::to_string(length) +
                        " bytes goes whole only into an empty FIFO: its reader does not keep up");
  }
}

// Cuts the `written` bytes of a short write off the end of the file. When
// that fails too, the next record begins with a line feed instead.
void HeartbeatWriter::cut_fragment(size_t written) {
  int64_t size = 0;
  bool cut = !files_.size(descriptor_, &size) &&
             !files_.truncate(descriptor_, size - static_cast<int64_t>(written));
  if (!cut) needs_line_feed_ = true;
}

}  // namespace metering_heartbeat::output

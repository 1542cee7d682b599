#pragma once

#include <string>
#include <string_view>

namespace metering_heartbeat::output {

// `path` made absolute against `working_directory` (itself absolute), with
// ".", ".." and repeated or trailing separators resolved in the text alone:
// the file system is not consulted, so symbolic links stay as they are.
std::string absolute_normal_path(std::string_view path, std::string_view working_directory);

// Where a configured `Path` puts the heartbeat file and its lock file. The
// writer's set-up, the probe and the check of --validate all read `Path`
// through here, so that they look at the very file the writer writes.
struct HeartbeatLocation {
  // The lock file is ".NAME.lock" beside the heartbeat file NAME: hidden, so
  // that no "NAME*" pattern of a collector takes it for a heartbeat file, and
  // never moved by a rotation.
  static constexpr std::string_view kLockPrefix = ".";
  static constexpr std::string_view kLockSuffix = ".lock";

  // What the path names now, as set-up finds it before opening anything.
  enum class Found {
    kNothing,  // nothing yet, or nothing the program may see: created at set-up
    kRegularFile,
    kOther,  // a FIFO, a device, a socket: written to, never rotated nor locked
  };

  std::string file;  // absolute, with ".", ".." and repeated or trailing separators resolved
  std::string lock;  // the lock file, in the same folder

  // `path` made absolute against the working directory and normalised in the
  // text alone (absolute_normal_path). Throws HeartbeatFileError when it holds
  // a NUL character, when a relative path meets a working directory that
  // cannot be told, and when the lock file's name would be too long for a
  // file name.
  static HeartbeatLocation resolve(std::string_view path);

  // Looks at the path without creating, opening or locking anything. Throws
  // the HeartbeatFileError that set-up would end with when it names a
  // directory, a loop of symbolic links, or passes through a file or a name
  // too long. A path that cannot be looked at for a want of permission or a
  // missing folder counts as kNothing: the service's user may be let in
  // where the caller is not, and its folder may be made at boot.
  Found look() const;
};

}  // namespace metering_heartbeat::output

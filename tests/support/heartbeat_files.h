#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace metering_heartbeat::testsupport {

// An event line of `length` bytes with its line feed: "<tag>" padded with
// dots. The tag identifies the line when the files are read back.
std::string heartbeat_record(const std::string& tag, size_t length);

// `content` with runs of a repeated byte shortened to "<count>*<byte>", so
// that files of thousands of bytes compare legibly in test failures.
std::string summarise(const std::string& content);

// summarise() applied to every file in `directory`, by name.
std::map<std::string, std::string> summarised_files(const std::string& directory);

}  // namespace metering_heartbeat::testsupport

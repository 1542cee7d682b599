#pragma once

#include <string>
#include <string_view>

namespace metering_heartbeat::event {

// Appends `text`, held as UTF-8, to `out` as a JSON string between double
// quotes, in printable ASCII only: '"' and '\\' get a backslash; backspace,
// tab, line feed, form feed and carriage return their short escapes; every
// other control character, U+007F and everything above it a \uXXXX escape in
// lower-case hexadecimal (a surrogate pair above U+FFFF). '/' stays as it is.
// Each byte that is not part of a valid UTF-8 sequence is written as \ufffd,
// so any bytes at all give a valid, single-line string.
void append_json_string(std::string& out, std::string_view text);

// Appends `bytes` to `out` in standard base64 (RFC 4648: "+", "/", padded
// with "="), the form of a bytes field in the proto3 JSON mapping.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace metering_heartbeat::event

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace metering_heartbeat::text {

// Shows a text (a path, a line of a file) quoted on one line, so that every
// text gives exactly one unambiguous rendering: single quotes, or double
// quotes when the text holds a single quote and no double quote; backslash
// escapes for the backslash, the quote in use and unprintable characters.
// The text is taken as UTF-8: a byte that is not part of a valid sequence is
// shown as \udcXX (XX its value), which no printable text produces.
std::string quoted_text(std::string_view text);

// The bytes of outside text that a diagnostic quotes at most.
inline constexpr size_t kExcerptBytes = 256;

// quoted_text of outside text (a line of a file, a value, an answer) in a
// diagnostic, so that a text of any length gives a message of bounded
// length: a text longer than `bound` bytes is cut (before a UTF-8 sequence
// that would cross the bound) and the cut is told, as in
// `'[Outpu' (the first 6 of 52428800 bytes)`.
std::string quoted_excerpt(std::string_view text, size_t bound = kExcerptBytes);

// Text from outside the program (a metadata answer, a file) as it may appear
// in a diagnostic, where a terminal would obey the controls it holds: each C0
// control, DEL and C1 control becomes \xNN (ESC is \x1b), whether the C1
// control comes as a UTF-8 character or as a lone byte of 0x80 to 0x9f.
// Everything else stays as it is.
std::string escaped_controls(std::string_view text);

}  // namespace metering_heartbeat::text

#pragma once

#include <string>
#include <string_view>

namespace heartbeat {

// Shows a text (a path, a line of a file) quoted on one line, so that every
// text gives exactly one unambiguous rendering: single quotes, or double
// quotes when the text holds a single quote and no double quote; backslash
// escapes for the backslash, the quote in use and unprintable characters.
// The text is taken as UTF-8: a byte that is not part of a valid sequence is
// shown as \udcXX (XX its value), which no printable text produces.
std::string quoted_text(std::string_view text);

}  // namespace heartbeat

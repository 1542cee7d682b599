/*
 * Turns the raw bytes of a file into UTF-8 text, or throws an error that names the file. A leading
 * byte order mark is skipped first; bytes already in UTF-8 are then checked and copied, and other
 * encodings go through iconv. Error offsets count from the start of the file, the mark included.
 */
#include "config/text_decoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "config/configuration_error.h"
#include "text/utf8.h"

namespace metering_heartbeat::config {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "UTF-8", "utf8", "UTF_8" all name the same encoding.
bool names_utf8(std::string_view encoding) {
  std::string folded;
  for (char c : encoding) {
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded == "utf8";
}

[[noreturn]] void throw_undecodable(const std::string& path, const std::string& encoding,
                                    std::string_view bytes, size_t offset) {
  const std::string prefix = path + ": cannot decode the file as " + encoding + ": ";
  // Comes before the byte is read below, since such an offset has no byte to show.
  if (offset >= bytes.size()) throw ConfigurationError(prefix + "the text ends inside a character");
  char byte[8];
  // Without the cast, a byte from 0x80 up could be a negative char and print as 0xffffff80, cut
  // short by the buffer.
  std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(bytes[offset]));
  throw ConfigurationError(prefix + "byte " + byte + " at position " + std::to_string(offset) +
                           " (counted from 0) is not valid in that encoding");
}

// Owns one conversion descriptor and closes it on every way out, including a throw. It cannot be
// copied, as two owners would close the same descriptor twice.
class IconvHandle {
 public:
  explicit IconvHandle(const std::string& from) : handle_(iconv_open("UTF-8", from.c_str())) {}
  ~IconvHandle() {
    if (valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  // iconv_open reports failure as -1 cast to the handle type, not as null.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

std::string decode_with_iconv(std::string_view bytes, size_t start, const std::string& encoding,
                              const std::string& path) {
  IconvHandle converter(encoding);
  if (!converter.valid()) {
    throw ConfigurationError(path + ": cannot decode the file: the locale's encoding " + encoding +
                             " is not supported");
  }
  // A first guess at the size, 56 bytes for 10 bytes of input; the loop enlarges it when it falls
  // short.
  std::string output(bytes.size() * 4 + 16, '\0');
  // iconv's interface wants a non-const pointer, though it moves the pointer and leaves the input
  // bytes alone.
  char* in = const_cast<char*>(bytes.data() + start);
  size_t in_left = bytes.size() - start;
  size_t produced = 0;
  // A last call with no input lets stateful encodings return to their initial state.
  bool flushed = false;
  while (!flushed) {
    // Worked out anew on each pass, because a resize may move the buffer.
    char* out = output.data() + produced;
    size_t out_left = output.size() - produced;
    const bool flushing = in_left == 0;
    const size_t result = flushing ? iconv(converter.get(), nullptr, nullptr, &out, &out_left)
                                   : iconv(converter.get(), &in, &in_left, &out, &out_left);
    produced = output.size() - out_left;
    if (result != static_cast<size_t>(-1)) {
      // Ends the loop after the flushing call succeeds. Empty input goes straight to that call.
      flushed = flushing;
    } else if (errno == E2BIG) {
      // iconv has advanced `in` and `in_left` past what it converted, so the next pass goes on
      // from there and nothing is written twice.
      output.resize(output.size() * 2);
    } else {
      throw_undecodable(path, encoding, bytes, static_cast<size_t>(in - bytes.data()));
    }
  }
  output.resize(produced);
  return output;
}

}  // namespace

std::string TextDecoding::locale_encoding() {
  // A null second argument queries the locale without changing it. A program starts in the "C"
  // locale, so the environment's setting counts here only after an earlier setlocale call has
  // adopted it.
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
    return "UTF-8";
  }
  // Copied into a string at once, since later locale calls may overwrite the buffer of
  // nl_langinfo.
  return nl_langinfo(CODESET);
}

std::string TextDecoding::decode(std::string_view bytes, const std::string& encoding,
                                 const std::string& path) {
  const size_t start = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (!names_utf8(encoding)) return decode_with_iconv(bytes, start, encoding, path);
  const size_t invalid = text::Utf8::first_invalid_byte(bytes.substr(start));
  // The check ran on the bytes after the mark, so its length is added back: a fault at 2 behind a
  // 3-byte mark is reported at position 5.
  if (invalid != std::string_view::npos) throw_undecodable(path, encoding, bytes, start + invalid);
  return std::string(bytes.substr(start));
}

}  // namespace metering_heartbeat::config

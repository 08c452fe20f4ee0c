// UTF-8 widths and the escaping that keeps every message on one line.
#include "text.h"

namespace {

// Turns bytes that may or may not be UTF-8 into text fit for one-line messages, and converts
// between UTF-8 and UTF-16. utf8Width alone decides which sequences are well formed; printable and
// utf16FromUtf8 step through their input by its result, while quoted goes byte by byte and escapes
// what is not printable ASCII. The two conversions carry a lone surrogate as three bytes, so that
// it comes back unchanged. Nothing is kept between calls.
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isContinuation(unsigned c) { return (c & 0xC0) == 0x80; }

void appendEscaped(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

}  // namespace

std::size_t utf8Width(std::string_view text, std::size_t at) {
  // A byte past the end reads as 0, which is no continuation byte, so a sequence cut short by the
  // end gets width 1 and callers never step past `text`.
  const auto byte = [&](std::size_t k) {
    return at + k < text.size() ? static_cast<unsigned>(static_cast<unsigned char>(text[at + k]))
                                : 0u;
  };
  const unsigned c = byte(0);
  // ASCII, stray continuation bytes, C0 and C1 (which could start only overlong forms) and F5
  // upwards. The width is never 0, so a loop stepping by it ends.
  if (c < 0xC2 || c > 0xF4) return 1;
  if (c < 0xE0) return isContinuation(byte(1)) ? 2 : 1;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF.
  const unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high || !isContinuation(byte(2))) return 1;
  if (c < 0xF0) return 3;
  return isContinuation(byte(3)) ? 4 : 1;
}

std::string printable(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    const std::size_t width = utf8Width(name, at);
    // U+0080 to U+009F, the C1 controls, are two bytes from C2 80 to C2 9F.
    const bool c1Control =
        width == 2 && c == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0;
    // For a C1 control only the C2 is escaped here; its second byte, then standing alone, has
    // width 1 and is escaped on the next turn: C2 85 gives \xC2\x85.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && width == 1) || c1Control) {
      appendEscaped(out, c);
      at += 1;
    } else {
      out.append(name, at, width);
      at += width;
    }
  }
  return out;
}

std::string quoted(std::string_view field) {
  // DOS and XMODEM padding, named where it stands out of place.
  if (field == "\x1A") return "a Ctrl-Z (0x1A)";
  std::string out = "\"";
  for (const char ch : field) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      appendEscaped(out, c);
    }
  }
  return out + "\"";
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    std::size_t width = utf8Width(text, at);
    char32_t code = byte(0);
    // utf8Width refuses ED A0 to ED BF as surrogates, so they are recognised here: ED A0 80
    // becomes D800.
    const bool surrogate = byte(0) == 0xED && at + 2 < text.size() && byte(1) >= 0xA0 &&
                           byte(1) <= 0xBF && isContinuation(byte(2));
    if (surrogate) width = 3;
    if (width == 1 && code >= 0x80) code = 0xFFFD;
    if (width > 1) {
      // Keeps the lead byte's own bits: 0x1F for width 2, 0x0F for 3, 0x07 for 4.
      code &= 0x7Fu >> width;
      for (std::size_t k = 1; k < width; ++k) code = code << 6 | (byte(k) & 0x3Fu);
    }
    if (code >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    at += width;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t code) {
  // Past U+10FFFF no code point is: its bytes would be those of another.
  if (code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t code = text[at];
    // Only a high surrogate followed by a low one is joined; a lone one goes on to appendUtf8,
    // whose three-byte branch takes it as it is.
    if (code >= 0xD800 && code < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++at] - 0xDC00u);
    }
    appendUtf8(out, code);
  }
  return out;
}

std::string withArticle(std::string_view noun) {
  const bool vowel =
      !noun.empty() && std::string_view("AEIOUaeiou").find(noun[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

std::string hexNumber(std::uint64_t value, int width) {
  std::string digits;
  // `width` is a minimum: 0x100000000 at width 8 gets nine digits, and 0 gets its zeros from the
  // width alone.
  for (; value != 0 || static_cast<int>(digits.size()) < width; value >>= 4) {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xF]);
  }
  return "0x" + digits;
}

// Text helpers: UTF-8 widths, names and fields shown in messages, UTF-16.
#include "text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, ShowsNamesOnOneLine) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"fw.hex", "fw.hex"},
      {"C:\\fw\\a b.hex", "C:\\fw\\a b.hex"},  // backslashes stay as they are
      {"a\nb\r\tc\x1B\x7F", "a\\x0Ab\\x0D\\x09c\\x1B\\x7F"},
      {"x\xE2\x82\xAC \xC5\xA0 \xE6\x97\xA5\xF0\x9F\x98\x80",
       "x\xE2\x82\xAC \xC5\xA0 \xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"\xC2\x85\xC2\x9F\xC2\xA0", "\\xC2\\x85\\xC2\\x9F\xC2\xA0"},  // C1 controls, then U+00A0
      {"\xC3", "\\xC3"},                                             // cut short at the end
      {"\xE2\x82", "\\xE2\\x82"},
      {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},
      {"\xED\xA0\x80\xC0\xAF\xFF",
       "\\xED\\xA0\\x80\\xC0\\xAF\\xFF"},  // surrogate, overlong, no UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable(c.name), c.shown);
  }
  EXPECT_EQ(quoted("a\"\\ \x7F\xC3\xA9"), "\"a\\\"\\\\ \\x7F\\xC3\\xA9\"");
}

TEST(Text, CountsUtf8Widths) {
  const struct {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"a", 1},
      {"\x7F", 1},
      {"\xC2\xA9", 2},
      {"\xC2", 1},
      {"\xC1\xBF", 1},
      {"\xDF\xBF", 2},
      {"\xE0\xA0\x80", 3},
      {"\xE0\x9F\xBF", 1},
      {"\xED\x9F\xBF", 3},
      {"\xED\xA0\x80", 1},
      {"\xEF\xBF\xBF", 3},
      {"\xE2\x82", 1},
      {"\xF0\x90\x80\x80", 4},
      {"\xF0\x8F\xBF\xBF", 1},
      {"\xF4\x8F\xBF\xBF", 4},
      {"\xF4\x90\x80\x80", 1},
      {"\xF5\x80\x80\x80", 1},
      {"\xF0\x9F\x98", 1},
      {"\x80", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    EXPECT_EQ(utf8Width(c.text, 0), c.width);
    EXPECT_EQ(utf8Width("x" + c.text, 1), c.width);
  }
  // Nothing past the end of the text counts, whatever the memory there holds.
  EXPECT_EQ(utf8Width(std::string_view("\xC3\xA9", 1), 0), 1u);
}

TEST(Text, ConvertsUtf16BothWays) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"fw.hex", u"fw.hex"},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", u"\u007F\u0080\u07FF\u0800\uFFFF"},
      {"x\xE2\x82\xAC\xC5\xA0\xE6\x97\xA5\xE6\x9C\xAC", u"x\u20AC\u0160\u65E5\u672C"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80", u"\U00010000\U0010FFFF\U0001F600"},
      // Lone surrogates, which Windows allows in names, as three bytes each.
      {"a\xED\xA0\x80"
       "b\xED\xBF\xBF",
       std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.utf8));
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
  }
  // Bytes that are no UTF-8 stand for U+FFFD; a surrogate is three bytes
  // from ED A0 on, whole.
  const struct {
    std::string_view utf8;
    std::u16string utf16;
  } lossy[] = {
      {"a\xFF\xC3"
       "b\xE2\x82",
       u"a\uFFFD\uFFFDb\uFFFD\uFFFD"},
      {"\x80", u"\uFFFD"},
      {"\xC2\xA0\x80", u"\u00A0\uFFFD"},
      {"\xED\xC0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {std::string_view("\xED\xA0\x80", 2), u"\uFFFD\uFFFD"},
  };
  for (const auto& c : lossy) {
    SCOPED_TRACE(printable(c.utf8));
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
  }
  // Only a high surrogate followed by a low one makes a pair.
  const struct {
    std::u16string utf16;
    std::string utf8;
  } pairs[] = {
      {{char16_t(0xDC00), char16_t(0xDC00)}, "\xED\xB0\x80\xED\xB0\x80"},
      {{char16_t(0xD800), char16_t(0xE000)}, "\xED\xA0\x80\xEE\x80\x80"},
      {{char16_t(0xD800), char16_t(0xDC00), char16_t(0xE000)}, "\xF0\x90\x80\x80\xEE\x80\x80"},
  };
  for (const auto& c : pairs) {
    SCOPED_TRACE(printable(c.utf8));
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
  }
  // No code point lies past U+10FFFF.
  for (const char32_t code : {char32_t{0x110000}, char32_t{0x6C10000}, char32_t{0xFFFFFFFF}}) {
    std::string utf8;
    appendUtf8(utf8, code);
    EXPECT_EQ(utf8, "\xEF\xBF\xBD") << code;
  }
  const std::u16string highThenLow = {char16_t(0xD800), char16_t(0xDC00)};
  EXPECT_EQ(utf8FromUtf16(std::u16string_view(highThenLow.data(), 1)), "\xED\xA0\x80");
}

}  // namespace

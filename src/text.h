// Characters of UTF-8 text, and text from outside shown safely in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes taken by the character at `text[at]`: a well-formed UTF-8 sequence
// counts as one character, any other byte as one on its own.
std::size_t utf8Width(std::string_view text, std::size_t at);

// `name` as a message shows it, on one line: well-formed UTF-8 from U+00A0 on
// and printable ASCII as they are, every other byte as \xHH.
std::string printable(std::string_view name);

// `field` in double quotes, with `"` and `\` escaped by a backslash and every
// byte outside printable ASCII as \xHH.
// (A lone Ctrl-Z is named: a Ctrl-Z (0x1A).)
std::string quoted(std::string_view field);

// UTF-16 from UTF-8, and back. A lone surrogate, which Windows allows in
// file names, passes both ways as the three bytes UTF-8 would give it, so
// every name survives the round trip; other bytes that are no UTF-8 become
// U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);
std::string utf8FromUtf16(std::u16string_view text);

// Appends the UTF-8 bytes of the code point `code`; past U+10FFFF, those of
// U+FFFD.
void appendUtf8(std::string& out, char32_t code);

// `noun` after its article: "an" before a vowel, else "a".
std::string withArticle(std::string_view noun);

// `value` as 0x and capital hex digits, at least `width` of them.
std::string hexNumber(std::uint64_t value, int width = 8);

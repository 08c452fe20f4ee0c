// What kind of file the input is, told from its first bytes: Intel HEX or
// S-record text, in UTF-8 or in UTF-16 or UTF-32 with a byte-order mark, or
// a file of another kind, refused by name.
#pragma once

#include <string>
#include <string_view>

#include "line_reader.h"

enum class TextFormat { kIntelHex, kSRecord };
enum class TextEncoding { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be };

// How many bytes of the input tell its kind: the byte-order mark or a magic
// number, and the first line that is not blank, at most kHeadBytes after the
// blank lines ahead of it (of which at most kHeadBlanks count).
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kHeadBlanks = std::size_t{16} << 20;

// Returns the first bytes that `readSome` gives, as many as tell the input's
// kind (never more): each byte is looked at once, however the reads fall, so
// that the blank lines ahead of the first record cost no more than any others.
std::string readHead(ReadSome& readSome);

// The encoding that the byte-order mark at the start of `head` names; UTF-8
// (with its mark or without) otherwise.
TextEncoding encodingOf(std::string_view head);

// The records' format of a text in UTF-8 whose first bytes are `head`: S-record
// when its first line that is not blank begins with S (or s) and a digit,
// Intel HEX otherwise. Throws Failure "NAME: error: this is ..." for a file of
// another kind (ELF, UF2, TI-TXT, binary, UTF-16 without its mark), `head`
// being read before any decoding and NAME `shownName`.
TextFormat formatOf(std::string_view rawHead, std::string_view head, const std::string& shownName);

// The first line of `head` that is not blank, without a UTF-8 byte-order
// mark; "" when none lies in it.
std::string_view firstLine(std::string_view head);

// The other loaders' text format that a first line that is not blank,
// `line`, is written in: "MOS Technology", "Tektronix", "extended
// Tektronix", "Atmel generic" or "plain hex dump"; "" for none of them.
std::string foreignTextKind(std::string_view line);

// Throws Failure "NAME: error: ..." for a text in which no line begins with
// ':', naming `kind` (of foreignTextKind) where it is known.
[[noreturn]] void refuseForeignText(const std::string& shownName, const std::string& kind);

// The text `raw` gives, in `encoding`, as UTF-8; a unit that is no character
// becomes U+FFFD.
ReadSome decodedToUtf8(ReadSome raw, TextEncoding encoding);

// File rules every platform shares: device names, long-path forms, the
// messages of failed writes, and comparing a file with bytes.
#include "file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "failure.h"
#include "file_access_detail.h"
#include "rules.h"
#include "text.h"

namespace file_access_detail {

void fail(const std::string& what, const std::string& reason) {
  throw Failure(what + ": " + reason);
}

std::string quotedName(const std::string& path) { return "'" + printable(path) + "'"; }

void failToWrite(const std::string& path, int error) {
  fail("cannot write " + quotedName(path), std::strerror(error != 0 ? error : EIO));
}

// A full disk may show at the write, at the flush of what stdio buffered,
// or only at the close; each is checked, as some systems' close reports no
// error of its own.
bool writeAndClose(std::FILE* file, const OutputText& text, int& error) {
  error = 0;
  bool failed = !text([&](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), file) == piece.size()) return true;
    error = errno;
    return false;
  });
  if (!failed && std::fflush(file) != 0) failed = true, error = errno;
  if (!failed && std::ferror(file)) failed = true;
  if (std::fclose(file) != 0 && !failed) failed = true, error = errno;
  return !failed;
}

void writeByName(const std::string& path, const OutputText& text) {
  int error = 0;
  if (!writeAndClose(openForWriting(path), text, error)) failToWrite(path, error);
}

bool isDeviceStem(const std::string& stem) {
  for (const char* device : rules::kDevices) {
    if (stem == device) return true;
  }
  const auto numbered = [&](const char* device) { return stem.rfind(device, 0) == 0; };
  if (stem.size() < 4 || std::none_of(std::begin(rules::kNumberedDevices),
                                      std::end(rules::kNumberedDevices), numbered)) {
    return false;
  }
  // After the three letters, a digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3).
  const std::string number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string_view nameWithin(std::string_view name, std::size_t room) {
  if (name.size() <= room) return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace file_access_detail

DeviceName windowsDeviceName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A drive's current folder: C:aux.
  if (slash == std::string_view::npos && name.size() >= 2 && name[1] == ':' &&
      ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) {
    name.remove_prefix(2);
  }
  const std::size_t stemEnd = std::min(name.find_first_of(".:"), name.size());
  std::string stem(name.substr(0, stemEnd));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!file_access_detail::isDeviceStem(stem)) return {};
  const std::string_view rest = name.substr(stemEnd);
  return {stem, rest.find_first_not_of(". :") == std::string_view::npos};
}

std::u16string extendedLengthPath(std::u16string_view full) {
  const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (full.size() >= 3 && separator(full[0]) && separator(full[1])) {
    // \\?\ and \\.\ are device forms already; the rest are shares.
    if (full[2] == u'?' || full[2] == u'.') return std::u16string(full);
    return u"\\\\?\\UNC\\" + std::u16string(full.substr(2));
  }
  const bool drive = full.size() >= 3 && full[1] == u':' && separator(full[2]) &&
                     ((full[0] | 0x20) >= u'a' && (full[0] | 0x20) <= u'z');
  return drive ? u"\\\\?\\" + std::u16string(full) : std::u16string(full);
}

#if !defined(_WIN32)
// Names match only as they are spelled.
std::string storedName(const std::string& path) { return path; }
#endif

bool holdsExactly(const std::string& path, const OutputText& text) {
  // Opening a FIFO to read it would wait for a writer.
  if (!file_access_detail::isRegularFile(path)) return false;
  int file = -1;
  try {
    file = openForReading(path);
    std::string chunk(std::size_t{1} << 16, '\0');
    // Each piece against as much of the file; a short read is no end.
    const bool same = text([&](std::string_view piece) {
      while (!piece.empty()) {
        const std::size_t got =
            readSome(file, chunk.data(), std::min(chunk.size(), piece.size()), path);
        if (got == 0 || piece.compare(0, got, chunk.data(), got) != 0) return false;
        piece.remove_prefix(got);
      }
      return true;
    });
    const bool atEnd = same && readSome(file, chunk.data(), 1, path) == 0;
    closeFile(file);
    return atEnd;
  } catch (const Failure&) {
    if (file >= 0) closeFile(file);
    return false;
  }
}

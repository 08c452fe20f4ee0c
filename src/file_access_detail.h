// What the platforms' halves of file_access share: messages and names.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "output_text.h"

namespace file_access_detail {

[[noreturn]] void fail(const std::string& what, const std::string& reason);
std::string quotedName(const std::string& path);
[[noreturn]] void failToWrite(const std::string& path, int error);

// Writes `text` to `file` and closes it, checking every step at which a
// full disk may show; false, with `error` (0 where none was told), when one
// failed.
bool writeAndClose(std::FILE* file, const OutputText& text, int& error);

// Writes `text` over what `path` holds, through stdio (writeAndClose).
void writeByName(const std::string& path, const OutputText& text);

// Whether `path` names a regular file, links followed.
bool isRegularFile(const std::string& path);

// Whether `stem` (upper case, no extension) is a Windows device's name.
bool isDeviceStem(const std::string& stem);

// `name` cut to at most `room` bytes, at a character's start, so that a
// temporary name made of it fits the file system's limit on one name.
std::string_view nameWithin(std::string_view name, std::size_t room);

#if defined(_WIN32)
// What the console's handler does for Ctrl-C, Ctrl-Break, a closed console,
// a logoff or a shutdown, on the thread Windows runs it on: removes the
// run's temporary files, puts back the outputs it replaced (or, once it has
// begun to drop their backups, drops the rest, so that they stay in step),
// and ends the process with STATUS_CONTROL_C_EXIT, as the system would.
[[noreturn]] void endRunOnConsoleEvent();
#endif

}  // namespace file_access_detail

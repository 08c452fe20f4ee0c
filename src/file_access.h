// Files by UTF-8 name on every platform: opening, reading, and telling
// whether two names are one file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Opens `path` for reading. Throws Failure "error: cannot open
// 'PATH' for reading: REASON", also when it names a directory; on Windows,
// "error: 'PATH' names the Windows device AUX, not a file" for a device name
// other than NUL (see windowsDeviceName).
int openForReading(const std::string& path);

// Reads into `into` what one read gives, at most `room` bytes: a regular
// file fills it, a pipe or terminal gives what it holds. Returns 0 at the
// end. Throws Failure "error: cannot read 'PATH': REASON".
std::size_t readSome(int file, char* into, std::size_t room, const std::string& path);

void closeFile(int file);

// Opens `path` for writing, created or cut to zero length. Throws
// Failure "error: cannot open 'PATH' for writing: REASON", or the
// Windows device error of openForReading.
std::FILE* openForWriting(const std::string& path);

// A file written whole beside the one it is to replace, which commitFile
// then renames over it: until then, what `path` named stays as it was.
// `temp` is "" when the file was written in place instead: a device, a
// FIFO, a file of several hard links, a new or existing file in a folder
// where no other file can be made. A symbolic link is written through, the
// temporary file made beside its target.
struct StagedFile {
  std::string path;    // as given, for messages
  std::string target;  // what is replaced: `path`, or the target of its links
  std::string temp;
};

// Writes `text` as the content of `path`-to-be. Throws Failure
// "error: cannot write 'PATH': REASON" (or cannot open it), leaving no
// temporary file behind.
StagedFile stageFile(const std::string& path, std::string_view text);

// Puts the staged file in place of its target, with the permission bits
// (and, where the process may set it, the owner) of the file it replaces;
// where the system refuses the rename, writes `text`, the staged text, in
// place. Throws Failure "error: cannot replace 'PATH': REASON", removing
// the temporary file.
void commitFile(const StagedFile& staged, std::string_view text);

// Removes a staged file's temporary file, if any.
void discardFile(const StagedFile& staged) noexcept;

// `path` made full: the current folder ahead of a relative one, with '/'
// between the folders on every system (which assemblers and compilers read on
// Windows too). The path as it is when the current folder cannot be told.
std::string fullPath(const std::string& path);

// Whether `path` names a file that holds `bytes` and nothing else; false
// when it cannot be read.
bool holdsExactly(const std::string& path, std::string_view bytes);

// stageFile, then commitFile.
void writeWholeFile(const std::string& path, std::string_view text);

// Throws Failure when `output` names the file `input` names, by
// any spelling or link and whatever kind of file it is, or when that cannot
// be told; a missing `output`, or one that can never be opened for writing
// (a folder that cannot be entered, a link loop, a name too long), is never
// the input. On Windows, first refuses a device name as openForReading does.
void refuseSameFile(const std::string& input, const std::string& output);

// The Windows device that the last component of `path` names, spelled as
// Windows lists it ("AUX", "COM1", "CONIN$"), or "" when it names none. The
// name may be in any case, with blanks before its extension; `bare` tells
// that it has no extension (only dots, blanks or a colon follow).
struct DeviceName {
  std::string device;
  bool bare = false;
};
DeviceName windowsDeviceName(std::string_view path);

// A full Windows path in the form without a length limit: "C:\x" becomes
// "\\?\C:\x", "\\server\share" becomes "\\?\UNC\server\share"; a
// path already in a device form, or not full, stays as it is.
std::u16string extendedLengthPath(std::u16string_view full);

// Files by UTF-8 name on every platform: opening, reading, and telling
// whether two names are one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "output_text.h"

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

// Whether the open `file` is a regular file (not a pipe, FIFO or device).
bool isRegularFile(int file);

// Opens `path` for writing, created or cut to zero length. Throws
// Failure "error: cannot open 'PATH' for writing: REASON", or the
// Windows device error of openForReading.
std::FILE* openForWriting(const std::string& path);

// An output on its way: written whole beside the file it is to replace
// (`temp`), until replaceFile renames it over that file, keeping the old one
// under `backup` until every output of the run is in. What cannot be
// replaced by a rename (the process's own descriptors, a device, a FIFO, a
// file of several hard links, a file in a folder where no other file may be
// made) is written in place, by writeInPlace. A symbolic link is written
// through, the temporary file made beside its target.
struct StagedFile {
  std::string path;       // as given, for messages
  std::string target;     // what is replaced: `path`, or the target of its links
  std::string temp;       // "" when written in place
  int descriptor = -1;    // one of the process's own open descriptors, written through
  std::string backup;     // the replaced file, while the run may still put it back
  bool created = false;   // no file stood at `target` before
  bool replaced = false;  // replaceFile has put it in
};

// Writes `text` as the content of `path`-to-be, or tells that it goes in
// place. Throws Failure "error: cannot write 'PATH': REASON" (or cannot
// open it), leaving no temporary file behind.
StagedFile stageFile(const std::string& path, const OutputText& text);

// Puts the staged file in place of its target, with the permission bits
// (and, where the process may set it, the owner) of the file it replaces,
// which stays as `staged.backup` until dropBackup or restoreFile. Returns
// false, having removed the temporary file, where the system refuses the
// rename by permission: the text then goes in place. Throws Failure "error:
// cannot replace 'PATH': REASON", removing the temporary file.
bool replaceFile(StagedFile& staged);

// Writes `text` over what `staged` names: through its descriptor, or by
// opening its path. Throws Failure "error: cannot write 'PATH': REASON".
void writeInPlace(const StagedFile& staged, const OutputText& text);

// Puts back the file a replaceFile replaced (or removes the one it made
// where none stood), and forgets the backup.
void restoreFile(StagedFile& staged) noexcept;

// Removes the old file a replaceFile kept.
void dropBackup(StagedFile& staged) noexcept;

// Makes every one of `staged` final at once, dropping their backups: a
// signal that ends the run from here on leaves every output new, as one
// before it has the handler put every one back.
void dropBackups(std::vector<StagedFile>& staged) noexcept;

// Removes a staged file's temporary file, if any.
void discardFile(StagedFile& staged) noexcept;

// A run's hold on one of its outputs, so that runs whose outputs meet take
// turns; the system lets go of it when the process ends, however it ends.
struct OutputLock {
  std::string path;      // the lock file, beside the output's target
  std::intptr_t handle;  // its open descriptor (Windows: HANDLE)
};

// Takes the lock of each of `paths` that is replaced by a rename (see
// StagedFile), in one order for every run, waiting while another run holds
// one; then removes what runs of the tool that ended without cleaning up
// (killed, or cut by a power failure) left for those outputs: their
// temporary files and backups, and nothing else. An output whose lock
// cannot be made (a folder this user may not write) goes unlocked.
std::vector<OutputLock> lockOutputs(const std::vector<std::string>& paths);

// Lets go of `locks`, removing their files.
void unlockOutputs(std::vector<OutputLock>& locks) noexcept;

// Whether `a` and `b` name one file, by any spelling or link: by identity
// where both exist, else by the identity of their folders and their last
// names (case folded on Windows).
bool sameFile(const std::string& a, const std::string& b);

// The last name of `path`, without its folders (and on Windows without a
// drive): what a file names another beside it by, the same wherever the
// two are.
std::string lastName(const std::string& path);

// `path` with its last name as its folder holds it, where it names a file
// that a rename replaces: on Windows, the long name in its own case for an
// 8.3 alias or a name in another case, which replacing the file keeps.
// `path` as it is for a file yet to be made, one written in place, and on
// other systems.
std::string storedName(const std::string& path);

// Whether `path` names a regular file that holds `text` and nothing else;
// false when it is of another kind, one of the process's own descriptors,
// or cannot be read. The text is made only as far as the file agrees.
bool holdsExactly(const std::string& path, const OutputText& text);

// Throws Failure when `output` names the file `input` names, by
// any spelling or link and whatever kind of file it is, or when that cannot
// be told; a missing `output`, or one that can never be opened for writing
// (a folder that cannot be entered, a link loop, a name too long), is never
// the input. On Windows, first refuses a device name as openForReading does.
void refuseSameFile(const std::string& input, const std::string& output);

// What `path` names where that is not a regular file ("a device", "a
// FIFO", "a folder", "one of the process's own descriptors"), links
// followed; "" for a regular file or a name that names nothing yet.
std::string whatOtherThanAFile(const std::string& path);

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

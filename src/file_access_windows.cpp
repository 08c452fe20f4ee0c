// Files by UTF-8 name on Windows, through the wide calls, so that any name
// the system allows opens, is replaced whole and compares as the file it names.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "failure.h"
#include "file_access.h"
#include "file_access_detail.h"
#include "text.h"

using file_access_detail::fail;
using file_access_detail::failToWrite;
using file_access_detail::quotedName;

namespace {

// Room for the output's own name in its temporary file's, so that the whole
// stays within Windows' 255 characters for one name, with the backup's mark.
constexpr std::size_t kNameRoom = 255 - 36;

// Windows refuses a file another program holds open without sharing it.
constexpr const char* kInUse = "the file is in use by another program";

// The reason an _wopen or _wfopen failed with: the C library's, but for a
// file that another program holds.
std::string openReason(int error) {
  if (_doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION) return kInUse;
  return std::strerror(error);
}

std::u16string fullPathOf(const std::u16string& path) {
  const auto* name = reinterpret_cast<const wchar_t*>(path.c_str());
  std::u16string full(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = GetFullPathNameW(name, static_cast<DWORD>(full.size()),
                                        reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (size == 0) return path;
    if (size < full.size()) return full.substr(0, size);
    full.resize(size);
  }
}

// Past MAX_PATH characters, Windows opens a path only in its \\?\ form,
// unless long paths are enabled for the machine and declared by the program.
// That form bypasses the system's tidying of the path, so the path is made
// full (which tidies it as every open would) first.
std::wstring widePath(const std::string& path) {
  std::u16string wide = utf16FromUtf8(path);
  const std::u16string full = fullPathOf(wide);
  if (full.size() >= MAX_PATH) wide = extendedLengthPath(full);
  return std::wstring(wide.begin(), wide.end());
}

// A name alone (AUX, COM1) is a device in every version of Windows; with an
// extension, the system decides, as newer versions take aux.c for a file.
// NUL stays usable as /dev/null is elsewhere, and a \\?\ path names a file.
void refuseDevice(const std::string& path) {
  const DeviceName name = windowsDeviceName(path);
  if (name.device.empty() || (name.bare && name.device == "NUL") || path.rfind("\\\\?\\", 0) == 0) {
    return;
  }
  if (!name.bare && fullPathOf(utf16FromUtf8(path)).rfind(u"\\\\.\\", 0) != 0) return;
  throw Failure(quotedName(path) + " names the Windows device " + name.device + ", not a file");
}

std::string windowsReason(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason(text, text + length);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == u'.' || reason.back() <= u' ')) reason.pop_back();
  return reason.empty() ? "system error " + std::to_string(code) : utf8FromUtf16(reason);
}

// The file `path` names, opened only to ask who it is; links are followed.
HANDLE openToCompare(const std::string& path) {
  return CreateFileW(widePath(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The reason for `code` in the words the C library uses for the same
// failures elsewhere, so that messages read alike on every system.
std::string reasonOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::strerror(ENOENT);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kInUse;
    case ERROR_ACCESS_DENIED:
      return std::strerror(EACCES);
    case ERROR_DIRECTORY:
      return std::strerror(ENOTDIR);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::strerror(ENAMETOOLONG);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return std::strerror(EINVAL);
    case ERROR_INVALID_HANDLE:
      return std::strerror(EBADF);
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_NOT_SUPPORTED:
      return "Operation not supported";
    default:
      return windowsReason(code);
  }
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An output that fails so is missing, or can never be opened for writing:
// it is not the input, and the attempt to write it reports why.
bool cannotBeTheInput(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY || code == ERROR_ACCESS_DENIED ||
         code == ERROR_CANT_RESOLVE_FILENAME || code == ERROR_FILENAME_EXCED_RANGE;
}

}  // namespace

int openForReading(const std::string& path) {
  refuseDevice(path);
  const std::wstring wide = widePath(path);
  const int file = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (file < 0) {
    const std::string reason = isDirectory(wide) ? std::strerror(EISDIR) : openReason(errno);
    fail("cannot open " + quotedName(path) + " for reading", reason);
  }
  return file;
}

std::size_t readSome(int file, char* into, std::size_t room, const std::string& path) {
  const int got = _read(file, into, static_cast<unsigned>(room < INT_MAX ? room : INT_MAX));
  if (got < 0) fail("cannot read " + quotedName(path), std::strerror(errno));
  return static_cast<std::size_t>(got);
}

void closeFile(int file) { _close(file); }

bool isRegularFile(int file) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file))) == FILE_TYPE_DISK;
}

std::FILE* openForWriting(const std::string& path) {
  refuseDevice(path);
  const std::wstring wide = widePath(path);
  std::FILE* file = _wfopen(wide.c_str(), L"wb");
  if (file == nullptr) {
    const std::string reason = isDirectory(wide) ? std::strerror(EISDIR) : openReason(errno);
    fail("cannot open " + quotedName(path) + " for writing", reason);
  }
  return file;
}

namespace {

// The last name of the file open as `file` as its folder holds it: the long
// name, in its own case, whatever spelling opened it (an 8.3 alias, another
// case, trailing dots); "" when the system cannot tell.
std::string heldName(HANDLE file) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
    if (size == 0) return "";
    if (size < final.size()) {
      final.resize(size);
      break;
    }
    final.resize(size);
  }
  const std::size_t slash = final.find_last_of(L"\\/");
  const std::wstring name = final.substr(slash == std::wstring::npos ? 0 : slash + 1);
  return utf8FromUtf16(std::u16string(name.begin(), name.end()));
}

// `path` with its last name made `name`; `path` as it is when it ends in a
// separator or `name` is "".
std::string withLastName(const std::string& path, const std::string& name) {
  std::size_t start = path.find_last_of("/\\");
  if (start != std::string::npos) {
    ++start;
  } else {
    // A drive's current folder: C:fw.c.
    start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  }
  if (name.empty() || start == path.size()) return path;
  return path.substr(0, start) + name;
}

// Whether the file at `path`, of `attributes`, must be written in place:
// links are written through, read-only files refused as ever, folders named
// in the message of the open, and devices and files of several links are no
// files a rename may stand in for. Else `held` is its last name as its
// folder holds it, which the new file takes: a rename to the name given
// would leave the file under that spelling.
bool writtenInPlace(const std::string& path, DWORD attributes, std::string& held) {
  if ((attributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return true;
  }
  const HANDLE file = openToCompare(path);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool inPlace = file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
                       !GetFileInformationByHandle(file, &information) ||
                       information.nNumberOfLinks != 1;
  if (!inPlace) held = heldName(file);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return inPlace;
}

// The files that a console event ending the run (Ctrl-C, Ctrl-Break, the
// console closed, a logoff or shutdown) must not leave behind: temporary
// files to remove, and replaced files to put back. Windows runs the handler
// on a thread of its own while the run goes on, so every step that changes
// these files on disk and this table together holds `pendingLock`, and the
// handler keeps it to the end of the process: no step follows its cleaning.
enum PendingState { kFree, kStaged, kReplaced };
struct Pending {
  PendingState state = kFree;
  bool created = false;
  std::wstring temp, backup, target;
};
Pending pending[4];  // a run has at most three outputs
// A backup has been dropped: the run's outputs are in, and an event now
// drops the rest of the backups, as putting them back would leave the
// outputs out of step.
bool committing = false;
SRWLOCK pendingLock = SRWLOCK_INIT;

class PendingHeld {
 public:
  PendingHeld() { AcquireSRWLockExclusive(&pendingLock); }
  ~PendingHeld() { ReleaseSRWLockExclusive(&pendingLock); }
  PendingHeld(const PendingHeld&) = delete;
  PendingHeld& operator=(const PendingHeld&) = delete;
};

Pending* pendingFor(const std::wstring& temp) {
  for (Pending& p : pending) {
    if (p.state != kFree && p.temp == temp) return &p;
  }
  return nullptr;
}

// Under pendingLock.
void forget(const std::wstring& temp) {
  if (Pending* p = pendingFor(temp)) p->state = kFree;
  if (std::all_of(std::begin(pending), std::end(pending),
                  [](const Pending& p) { return p.state == kFree; })) {
    committing = false;
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
      event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    file_access_detail::endRunOnConsoleEvent();
  }
  return FALSE;
}

void catchConsoleEvents() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Makes a temporary file of its own beside `wide`, in the same long-path
// form and short enough for the limit on one name, into `temp`, and
// remembers it for the console's events; nullptr, with `error`, when none
// can be made. It may be deleted while open, so that a console event can
// remove it while the run still writes it.
std::FILE* makeTemporaryFile(const std::wstring& wide, const std::string& path, std::wstring& temp,
                             DWORD& error) {
  const std::size_t slash = wide.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
  std::wstring name = wide.substr(slash == std::wstring::npos ? 0 : slash + 1);
  std::size_t cut = std::min<std::size_t>(name.size(), kNameRoom);
  while (cut > 0 && cut < name.size() && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
  name.resize(cut);
  catchConsoleEvents();
  error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 16 && error == ERROR_FILE_EXISTS; ++attempt) {
    temp = folder + L"." + name + L".kestrabyne-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount() + attempt);
    HANDLE created = INVALID_HANDLE_VALUE;
    {
      const PendingHeld held;
      created = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        continue;
      }
      for (Pending& p : pending) {
        if (p.state != kFree) continue;
        p.temp = temp;
        p.target = wide;
        p.backup.clear();
        p.created = false;
        p.state = kStaged;
        break;
      }
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(created), _O_BINARY);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (file == nullptr) {
      const int reason = errno;
      if (descriptor < 0) CloseHandle(created);
      if (descriptor >= 0) _close(descriptor);
      const PendingHeld held;
      DeleteFileW(temp.c_str());
      forget(temp);
      fail("cannot write " + quotedName(path), std::strerror(reason));
    }
    return file;
  }
  return nullptr;
}

}  // namespace

std::string storedName(const std::string& path) {
  if (path.empty() || !windowsDeviceName(path).device.empty()) return path;
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  std::string held;
  if (attributes == INVALID_FILE_ATTRIBUTES || writtenInPlace(path, attributes, held)) return path;
  return withLastName(path, held);
}

StagedFile stageFile(const std::string& path, const OutputText& text) {
  refuseDevice(path);
  StagedFile staged;
  staged.path = staged.target = path;
  if (path.empty() || !windowsDeviceName(path).device.empty()) return staged;
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    std::string held;
    if (writtenInPlace(path, attributes, held)) return staged;
    staged.target = withLastName(path, held);
  }
  std::wstring temp;
  DWORD error = 0;
  std::FILE* file = makeTemporaryFile(widePath(staged.target), path, temp, error);
  if (file == nullptr) {
    // Only a folder that takes no new file from this user is written in
    // place; any other failure would leave a cut file where a whole one
    // stood.
    if (error == ERROR_ACCESS_DENIED) return staged;
    fail("cannot open " + quotedName(path) + " for writing", reasonOf(error));
  }
  staged.temp = utf8FromUtf16(std::u16string(temp.begin(), temp.end()));
  int writeError = 0;
  if (!file_access_detail::writeAndClose(file, text, writeError)) {
    discardFile(staged);
    failToWrite(path, writeError);
  }
  staged.created = attributes == INVALID_FILE_ATTRIBUTES;
  return staged;
}

bool replaceFile(StagedFile& staged) {
  if (staged.temp.empty()) return true;
  const std::u16string temp16 = utf16FromUtf8(staged.temp);
  const std::wstring temp(temp16.begin(), temp16.end()), backup = temp + L"~";
  const std::wstring target = widePath(staged.target);
  // The old file is moved aside first, so that it can be put back until
  // every output is in.
  bool moved = false;
  DWORD error = 0;
  {
    const PendingHeld held;
    if (!staged.created) {
      moved = MoveFileExW(target.c_str(), backup.c_str(), 0) != 0;
      error = moved ? 0 : GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) staged.created = true, error = 0;
    }
    if (error == 0 && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      error = GetLastError();
      if (moved) MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    Pending* p = pendingFor(temp);
    if (error == 0 && p != nullptr) {
      p->target = target;
      p->backup = moved ? backup : L"";
      p->created = staged.created;
      p->state = kReplaced;
    }
  }
  if (error != 0) {
    discardFile(staged);
    // What may not be renamed over may still be written, as before.
    if (error == ERROR_ACCESS_DENIED) return false;
    fail("cannot replace " + quotedName(staged.path), reasonOf(error));
  }
  if (moved) staged.backup = utf8FromUtf16(std::u16string(backup.begin(), backup.end()));
  staged.replaced = true;
  return true;
}

void writeInPlace(const StagedFile& staged, const OutputText& text) {
  file_access_detail::writeByName(staged.path, text);
}

namespace {

std::wstring wideOf(const std::string& utf8) {
  const std::u16string wide = utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

void restoreFile(StagedFile& staged) noexcept {
  if (!staged.replaced) return;
  const std::wstring target = widePath(staged.target);
  const PendingHeld held;
  if (staged.created) {
    DeleteFileW(target.c_str());
  } else {
    MoveFileExW(wideOf(staged.backup).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  forget(wideOf(staged.temp));
  staged.backup.clear();
  staged.temp.clear();
  staged.replaced = false;
}

void dropBackup(StagedFile& staged) noexcept {
  const PendingHeld held;
  committing = true;
  if (!staged.backup.empty()) DeleteFileW(wideOf(staged.backup).c_str());
  forget(wideOf(staged.temp));
  staged.backup.clear();
  staged.temp.clear();
}

void discardFile(StagedFile& staged) noexcept {
  if (staged.temp.empty()) return;
  const PendingHeld held;
  DeleteFileW(wideOf(staged.temp).c_str());
  forget(wideOf(staged.temp));
  staged.temp.clear();
}

bool sameFile(const std::string& a, const std::string& b) {
  const HANDLE first = openToCompare(a), second = openToCompare(b);
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  const bool firstKnown = first != INVALID_HANDLE_VALUE && GetFileInformationByHandle(first, &x);
  const bool secondKnown = second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(second, &y);
  const bool firstOpened = first != INVALID_HANDLE_VALUE,
             secondOpened = second != INVALID_HANDLE_VALUE;
  if (firstOpened) CloseHandle(first);
  if (secondOpened) CloseHandle(second);
  if (firstOpened || secondOpened) {
    return firstKnown && secondKnown && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
  }
  // Two files to be: the same name, in any case, in one folder.
  const auto split = [](const std::string& path) {
    std::u16string full = fullPathOf(utf16FromUtf8(path));
    const std::size_t slash = full.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return std::pair<std::string, std::u16string>(".", full);
    return std::pair<std::string, std::u16string>(utf8FromUtf16(full.substr(0, slash + 1)),
                                                  full.substr(slash + 1));
  };
  const auto [firstFolder, firstName] = split(a);
  const auto [secondFolder, secondName] = split(b);
  if (firstName.empty() || firstName.size() != secondName.size() ||
      CompareStringOrdinal(reinterpret_cast<const wchar_t*>(firstName.data()),
                           static_cast<int>(firstName.size()),
                           reinterpret_cast<const wchar_t*>(secondName.data()),
                           static_cast<int>(secondName.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return sameFile(firstFolder, secondFolder);
}

void refuseSameFile(const std::string& input, const std::string& output) {
  // Opening a device to compare it may wait on a port.
  refuseDevice(input);
  refuseDevice(output);
  const HANDLE in = openToCompare(input);
  if (in == INVALID_HANDLE_VALUE) {
    fail("cannot open " + quotedName(input) + " for reading", reasonOf(GetLastError()));
  }
  const HANDLE out = openToCompare(output);
  const DWORD outError = GetLastError();
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  bool same = false, known = true;
  DWORD error = 0;
  if (out != INVALID_HANDLE_VALUE) {
    const DWORD inType = GetFileType(in), outType = GetFileType(out);
    if (inType == FILE_TYPE_DISK && outType == FILE_TYPE_DISK) {
      known = GetFileInformationByHandle(in, &a) && GetFileInformationByHandle(out, &b);
      if (!known) error = GetLastError();
      same = known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
             a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    } else if (inType == outType) {
      // Two devices or pipes of one kind carry no identity to compare.
      known = false;
      error = ERROR_NOT_SUPPORTED;
    }
    CloseHandle(out);
  } else if (!cannotBeTheInput(outError)) {
    known = false;
    error = outError;
  }
  CloseHandle(in);
  if (!known) {
    fail("cannot tell whether " + quotedName(output) + " is the input file", reasonOf(error));
  }
  if (same) {
    throw Failure("output file " + quotedName(output) + " is the input file " + quotedName(input));
  }
}

std::string lastName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void dropBackups(std::vector<StagedFile>& staged) noexcept {
  for (StagedFile& file : staged) dropBackup(file);
}

namespace {

// What the names of the tool's own files for the output `wide` (a full
// path) start with, as makeTemporaryFile makes them: the temporary file is
// this, the process's number, '-' and a count; its backup that and '~'; the
// lock this and "lock".
std::wstring ownFilesStem(const std::wstring& wide) {
  const std::size_t slash = wide.find_last_of(L"\\/");
  std::wstring name = wide.substr(slash == std::wstring::npos ? 0 : slash + 1);
  std::size_t cut = std::min<std::size_t>(name.size(), kNameRoom);
  while (cut > 0 && cut < name.size() && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
  name.resize(cut);
  return (slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1)) + L"." + name +
         L".kestrabyne-";
}

// The long form of `wide` where it names a file that exists, so that a
// short (8.3) name locks as its long one.
std::wstring longName(const std::wstring& wide) {
  std::wstring longer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetLongPathNameW(wide.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (size == 0) return wide;
    if (size < longer.size()) return longer.substr(0, size);
    longer.resize(size);
  }
}

// Opens and takes the lock file `lock`, waiting for any other run that
// holds it; INVALID_HANDLE_VALUE where it cannot be had. The file goes when
// the last run that has it open closes it, or ends.
HANDLE takeLock(const std::wstring& lock) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    const HANDLE file =
        CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      OVERLAPPED from{};
      if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &from)) return file;
      CloseHandle(file);
      return INVALID_HANDLE_VALUE;
    }
    // A lock file on its way out (its last holder closed it) takes no new
    // opener until it is gone; one that cannot be made is no lock.
    if (GetLastError() != ERROR_ACCESS_DENIED ||
        GetFileAttributesW(lock.c_str()) == INVALID_FILE_ATTRIBUTES) {
      break;
    }
    Sleep(50);
  }
  return INVALID_HANDLE_VALUE;
}

// Whether `mark` is what makeTemporaryFile puts after the stem: digits, '-'
// and digits.
bool isTemporaryMark(std::wstring_view mark) {
  const std::size_t dash = mark.find(L'-');
  const auto digits = [](std::wstring_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  return dash != std::wstring_view::npos && digits(mark.substr(0, dash)) &&
         digits(mark.substr(dash + 1));
}

// Removes what runs of the tool that could not clean up left for the
// output whose files' names start with `stem`: temporary files and backups
// of exactly the names the tool makes, and nothing else. A backup where the
// output `target` is missing (a run killed between moving the old file
// aside and putting the new one in) is put back instead; `target` is ""
// where its name was cut to make the stem.
void removeLeftovers(const std::wstring& stem, const std::wstring& target) {
  const std::size_t slash = stem.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : stem.substr(0, slash + 1);
  const std::wstring stemName = stem.substr(folder.size());
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((stem + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name(found.cFileName);
    if (name.size() <= stemName.size() || name.compare(0, stemName.size(), stemName) != 0 ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    std::wstring_view mark = name.substr(stemName.size());
    const bool backup = mark.back() == L'~';
    if (backup) mark.remove_suffix(1);
    if (!isTemporaryMark(mark)) continue;
    const std::wstring path = folder + std::wstring(name);
    if (backup && !target.empty() &&
        GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
      MoveFileExW(path.c_str(), target.c_str(), 0);
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

std::vector<OutputLock> lockOutputs(const std::vector<std::string>& paths) {
  struct Lock {
    std::wstring stem, target;
  };
  std::vector<Lock> stems;
  for (const std::string& path : paths) {
    if (path.empty() || !windowsDeviceName(path).device.empty()) continue;
    const std::wstring wide = widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    std::string held;
    if (attributes != INVALID_FILE_ATTRIBUTES && writtenInPlace(path, attributes, held)) continue;
    const std::u16string full = fullPathOf(std::u16string(wide.begin(), wide.end()));
    std::wstring target(full.begin(), full.end());
    if (attributes != INVALID_FILE_ATTRIBUTES) target = longName(target);
    const std::wstring stem = ownFilesStem(target);
    // The stem holds the output's whole name, unless it was cut to fit.
    const bool whole = stem.size() == target.size() + 13;
    stems.push_back({stem, whole ? target : L""});
  }
  // One order for every run, whatever the case of the names, so that two
  // runs never wait for each other.
  const auto order = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
  };
  std::sort(stems.begin(), stems.end(),
            [&](const Lock& a, const Lock& b) { return order(a.stem, b.stem) == CSTR_LESS_THAN; });
  stems.erase(std::unique(stems.begin(), stems.end(),
                          [&](const Lock& a, const Lock& b) {
                            return order(a.stem, b.stem) == CSTR_EQUAL;
                          }),
              stems.end());
  std::vector<OutputLock> locks;
  for (const auto& [stem, target] : stems) {
    const std::wstring lock = stem + L"lock";
    const HANDLE file = takeLock(lock);
    if (file == INVALID_HANDLE_VALUE) continue;
    locks.push_back({utf8FromUtf16(std::u16string(lock.begin(), lock.end())),
                     reinterpret_cast<std::intptr_t>(file)});
    removeLeftovers(stem, target);
  }
  return locks;
}

void unlockOutputs(std::vector<OutputLock>& locks) noexcept {
  // Closed, the file goes with its last holder.
  for (OutputLock& lock : locks) CloseHandle(reinterpret_cast<HANDLE>(lock.handle));
  locks.clear();
}

std::string whatOtherThanAFile(const std::string& path) {
  // NUL, which refuseDevice lets through; any other device name is left to
  // refuseDevice, as opening it to ask may wait on a port.
  const DeviceName device = windowsDeviceName(path);
  if (!device.device.empty() && path.rfind("\\\\?\\", 0) != 0) {
    return device.bare && device.device == "NUL" ? "a device" : "";
  }
  const HANDLE file = openToCompare(path);
  if (file == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION information{};
  std::string kind;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    kind = "a device";
  } else if (GetFileInformationByHandle(file, &information) &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = "a folder";
  }
  CloseHandle(file);
  return kind;
}

namespace file_access_detail {

void endRunOnConsoleEvent() {
  // Held to the end: the run takes no further step on its files.
  AcquireSRWLockExclusive(&pendingLock);
  for (Pending& p : pending) {
    if (p.state == kStaged) DeleteFileW(p.temp.c_str());
    if (p.state == kReplaced) {
      if (committing) {
        if (!p.backup.empty()) DeleteFileW(p.backup.c_str());
      } else if (p.created) {
        DeleteFileW(p.target.c_str());
      } else {
        MoveFileExW(p.backup.c_str(), p.target.c_str(), MOVEFILE_REPLACE_EXISTING);
      }
    }
    p.state = kFree;
  }
  // As the system's own handler ends the process, but with no library's
  // teardown, which could wait on a lock the run's thread holds.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  for (;;) Sleep(INFINITE);
}

bool isRegularFile(const std::string& path) {
  const HANDLE file = openToCompare(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &information) &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return regular;
}

}  // namespace file_access_detail

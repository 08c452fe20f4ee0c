// Files by UTF-8 name: POSIX calls, or on Windows the wide ones, so that any
// name the system allows opens and compares as the file it names.
#include "file_access.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "failure.h"
#include "text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& reason) {
  throw Failure(what + ": " + reason);
}

std::string quotedName(const std::string& path) { return "'" + printable(path) + "'"; }

[[noreturn]] void failToWrite(const std::string& path, int error) {
  fail("cannot write " + quotedName(path), std::strerror(error != 0 ? error : EIO));
}

// Writes `text` over what `path` holds. A full disk may show at the write,
// at the flush of what stdio buffered, or only at the close; each is
// checked, as some systems' close reports no error of its own.
void writeInPlace(const std::string& path, std::string_view text) {
  std::FILE* file = openForWriting(path);
  bool failed = std::fwrite(text.data(), 1, text.size(), file) != text.size();
  int error = failed ? errno : 0;
  if (!failed && std::fflush(file) != 0) failed = true, error = errno;
  if (!failed && std::ferror(file)) failed = true;
  if (std::fclose(file) != 0 && !failed) failed = true, error = errno;
  if (failed) failToWrite(path, error);
}

bool isDeviceStem(const std::string& stem) {
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  // A digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3).
  const std::string number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

#if defined(_WIN32)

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

#endif

}  // namespace

#if defined(_WIN32)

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

StagedFile stageFile(const std::string& path, std::string_view text) {
  refuseDevice(path);
  StagedFile staged{path, path, ""};
  const std::wstring wide = widePath(path);
  bool inPlace = path.empty() || !windowsDeviceName(path).device.empty();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (!inPlace && attributes != INVALID_FILE_ATTRIBUTES) {
    // Links are written through, read-only files refused as ever, folders
    // named in the message of the open.
    inPlace = (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_DIRECTORY)) != 0;
    const HANDLE file = openToCompare(path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file, &information) || information.nNumberOfLinks != 1) {
      inPlace = true;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // A name of its own beside the output, in the same long-path form.
  std::wstring temp;
  std::FILE* file = nullptr;
  if (!inPlace) {
    const std::size_t slash = wide.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : wide.substr(0, slash + 1);
    const std::wstring name = wide.substr(slash == std::wstring::npos ? 0 : slash + 1);
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
      temp = folder + L"." + name + L".kestrabyne-" + std::to_wstring(GetCurrentProcessId()) +
             L"-" + std::to_wstring(GetTickCount() + attempt);
      const HANDLE created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_EXISTS) break;
        continue;
      }
      const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(created), _O_BINARY);
      if (descriptor < 0) {
        CloseHandle(created);
        break;
      }
      file = _fdopen(descriptor, "wb");
      if (file == nullptr) _close(descriptor);
    }
  }
  if (file == nullptr) {
    // A folder where no other file can be made: as before, in place.
    if (!temp.empty()) DeleteFileW(temp.c_str());
    writeInPlace(path, text);
    return staged;
  }
  bool failed = std::fwrite(text.data(), 1, text.size(), file) != text.size();
  int error = failed ? errno : 0;
  if (!failed && std::fflush(file) != 0) failed = true, error = errno;
  if (std::fclose(file) != 0 && !failed) failed = true, error = errno;
  if (failed) {
    DeleteFileW(temp.c_str());
    failToWrite(path, error);
  }
  staged.temp = utf8FromUtf16(std::u16string(temp.begin(), temp.end()));
  return staged;
}

void commitFile(const StagedFile& staged, std::string_view text) {
  if (staged.temp.empty()) return;
  const std::u16string temp = utf16FromUtf8(staged.temp);
  const auto* tempName = reinterpret_cast<const wchar_t*>(temp.c_str());
  if (!MoveFileExW(tempName, widePath(staged.target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(tempName);
    // What may not be renamed over may still be written, as before.
    if (error == ERROR_ACCESS_DENIED) {
      writeInPlace(staged.path, text);
      return;
    }
    fail("cannot replace " + quotedName(staged.path), reasonOf(error));
  }
}

void discardFile(const StagedFile& staged) noexcept {
  if (staged.temp.empty()) return;
  const std::u16string temp = utf16FromUtf8(staged.temp);
  DeleteFileW(reinterpret_cast<const wchar_t*>(temp.c_str()));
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

std::string fullPath(const std::string& path) {
  std::string full = utf8FromUtf16(fullPathOf(utf16FromUtf8(path)));
  std::replace(full.begin(), full.end(), '\\', '/');
  return full;
}

#else

int openForReading(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) fail("cannot open " + quotedName(path) + " for reading", std::strerror(errno));
  struct stat status {};
  if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(file);
    fail("cannot open " + quotedName(path) + " for reading", std::strerror(EISDIR));
  }
  return file;
}

std::size_t readSome(int file, char* into, std::size_t room, const std::string& path) {
  ssize_t got = 0;
  do {
    got = read(file, into, room < SSIZE_MAX ? room : SSIZE_MAX);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail("cannot read " + quotedName(path), std::strerror(errno));
  return static_cast<std::size_t>(got);
}

void closeFile(int file) { close(file); }

std::FILE* openForWriting(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    fail("cannot open " + quotedName(path) + " for writing", std::strerror(errno));
  }
  return file;
}

StagedFile stageFile(const std::string& path, std::string_view text) {
  StagedFile staged{path, path, ""};
  if (path.empty()) {
    writeInPlace(path, text);  // which says why it cannot be
    return staged;
  }
  struct stat status {};
  bool exists = lstat(path.c_str(), &status) == 0;
  if (exists && S_ISLNK(status.st_mode)) {
    // Written through: the temporary file goes beside the link's target.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      writeInPlace(path, text);
      return staged;
    }
    staged.target = real;
    std::free(real);
    exists = stat(staged.target.c_str(), &status) == 0;
  }
  // Only a plain file of one name is replaced: a rename cannot stand in for
  // writing to a device, a FIFO or a file that other names share.
  if (exists && (!S_ISREG(status.st_mode) || status.st_nlink != 1)) {
    writeInPlace(path, text);
    return staged;
  }
  const std::size_t slash = staged.target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : staged.target.substr(0, slash + 1);
  const std::string name = staged.target.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string temp = folder + "." + name + ".kestrabyne-XXXXXX";
  const int file = mkostemp(temp.data(), O_CLOEXEC);
  if (file < 0) {
    // A folder where no other file can be made: as before, in place.
    writeInPlace(path, text);
    return staged;
  }
  const auto give_up = [&](int error) {
    close(file);
    unlink(temp.c_str());
    failToWrite(path, error);
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put = write(file, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) give_up(put < 0 ? errno : EIO);
    done += static_cast<std::size_t>(put);
  }
  // The new file keeps the old one's permission bits and, where this
  // process may give it, its owner; a new one gets what creating it would.
  mode_t mode = status.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = static_cast<mode_t>(0666 & ~mask);
  }
  if (fchmod(file, mode) != 0) give_up(errno);
  if (exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
    if (fchown(file, status.st_uid, status.st_gid) != 0) {
      // Not ours to give: the new file stays the process's.
    }
  }
  if (close(file) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    failToWrite(path, error);
  }
  staged.temp = temp;
  return staged;
}

void commitFile(const StagedFile& staged, std::string_view text) {
  if (staged.temp.empty()) return;
  if (rename(staged.temp.c_str(), staged.target.c_str()) != 0) {
    const int error = errno;
    unlink(staged.temp.c_str());
    // A file in a sticky folder that is another user's may still be
    // written, as before.
    if (error == EPERM || error == EACCES) {
      writeInPlace(staged.path, text);
      return;
    }
    fail("cannot replace " + quotedName(staged.path), std::strerror(error));
  }
}

void discardFile(const StagedFile& staged) noexcept {
  if (!staged.temp.empty()) unlink(staged.temp.c_str());
}

void refuseSameFile(const std::string& input, const std::string& output) {
  // By device and inode, which every kind of file has: a FIFO or a device
  // named twice is refused before either is opened, as opening may block.
  struct stat in {
  }, out{};
  if (stat(input.c_str(), &in) != 0) {
    fail("cannot open " + quotedName(input) + " for reading", std::strerror(errno));
  }
  if (stat(output.c_str(), &out) != 0) {
    // A file that is missing, or whose path can never be opened for writing,
    // is not the input; the attempt to write it reports why.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP ||
        errno == ENAMETOOLONG) {
      return;
    }
    fail("cannot tell whether " + quotedName(output) + " is the input file", std::strerror(errno));
  }
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    throw Failure("output file " + quotedName(output) + " is the input file " + quotedName(input));
  }
}

std::string fullPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder(256, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

#endif

void writeWholeFile(const std::string& path, std::string_view text) {
  commitFile(stageFile(path, text), text);
}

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
  if (!isDeviceStem(stem)) return {};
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

bool holdsExactly(const std::string& path, std::string_view bytes) {
  int file = -1;
  try {
    file = openForReading(path);
    std::string chunk(std::size_t{1} << 16, '\0');
    std::size_t at = 0;
    for (;;) {
      const std::size_t got = readSome(file, chunk.data(), chunk.size(), path);
      if (got == 0) break;
      if (got > bytes.size() - at || bytes.compare(at, got, chunk.data(), got) != 0) {
        closeFile(file);
        return false;
      }
      at += got;
    }
    closeFile(file);
    return at == bytes.size();
  } catch (const Failure&) {
    if (file >= 0) closeFile(file);
    return false;
  }
}

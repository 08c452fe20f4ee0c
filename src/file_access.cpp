// Files by UTF-8 name: POSIX calls, or on Windows the wide ones, so that any
// name the system allows opens and compares as the file it names.
#include "file_access.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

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
  throw std::runtime_error("error: " + what + ": " + reason);
}

std::string quotedName(const std::string& path) { return "'" + printable(path) + "'"; }

#if defined(_WIN32)

std::wstring widePath(const std::string& path) {
  const std::u16string wide = utf16FromUtf8(path);
  return std::wstring(wide.begin(), wide.end());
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
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::strerror(ENOENT);
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return std::strerror(EACCES);
  return windowsReason(code);
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool cannotExist(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY;
}

#endif

}  // namespace

#if defined(_WIN32)

int openForReading(const std::string& path) {
  const std::wstring wide = widePath(path);
  const int file = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (file < 0) {
    const int error = isDirectory(wide) ? EISDIR : errno;
    fail("cannot open " + quotedName(path) + " for reading", std::strerror(error));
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
  const std::wstring wide = widePath(path);
  std::FILE* file = _wfopen(wide.c_str(), L"wb");
  if (file == nullptr) {
    const int error = isDirectory(wide) ? EISDIR : errno;
    fail("cannot open " + quotedName(path) + " for writing", std::strerror(error));
  }
  return file;
}

void refuseSameFile(const std::string& input, const std::string& output) {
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
  } else if (!cannotExist(outError)) {
    known = false;
    error = outError;
  }
  CloseHandle(in);
  if (!known) {
    fail("cannot tell whether " + quotedName(output) + " is the input file", windowsReason(error));
  }
  if (same) {
    throw std::runtime_error("error: output file " + quotedName(output) + " is the input file " +
                             quotedName(input));
  }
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

void refuseSameFile(const std::string& input, const std::string& output) {
  // By device and inode, which every kind of file has: a FIFO or a device
  // named twice is refused before either is opened, as opening may block.
  struct stat in {
  }, out{};
  if (stat(input.c_str(), &in) != 0) {
    fail("cannot open " + quotedName(input) + " for reading", std::strerror(errno));
  }
  if (stat(output.c_str(), &out) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    fail("cannot tell whether " + quotedName(output) + " is the input file", std::strerror(errno));
  }
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    throw std::runtime_error("error: output file " + quotedName(output) + " is the input file " +
                             quotedName(input));
  }
}

#endif

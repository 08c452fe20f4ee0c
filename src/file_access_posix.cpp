// Files by name on POSIX systems: opening, reading, replacing outputs whole,
// and telling whether two names are one file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "failure.h"
#include "file_access.h"
#include "file_access_detail.h"

using file_access_detail::fail;
using file_access_detail::failToWrite;
using file_access_detail::quotedName;

namespace {

// The longest name most file systems take for one folder entry.
constexpr std::size_t kNameLimit = 255;
constexpr char kTempSuffix[] = ".kestrabyne-XXXXXX";
// What every file of the tool's own beside an output has after its name.
constexpr char kOwnMark[] = ".kestrabyne-";
// A backup is its temporary file's name and this.
constexpr char kBackupMark = '~';

// The files that a signal ending the run must not leave behind: temporary
// files to remove, and replaced files to put back. The handler reads only
// these fixed buffers, so that it does nothing a signal handler may not.
struct Pending {
  volatile std::sig_atomic_t state = 0;  // kFree, kStaged or kReplaced
  bool created = false;
  char temp[PATH_MAX] = {};
  char backup[PATH_MAX] = {};
  char target[PATH_MAX] = {};
};
enum : std::sig_atomic_t { kFree, kStaged, kReplaced };
Pending pending[4];  // a run has at most three outputs

// The lock files the run holds, which the handler removes too.
struct HeldLockName {
  volatile std::sig_atomic_t held = 0;
  char path[PATH_MAX] = {};
};
HeldLockName heldLockNames[4];

extern "C" void undoPending(int signal) {
  for (Pending& p : pending) {
    if (p.state == kStaged) unlink(p.temp);
    if (p.state == kReplaced) {
      if (p.created) {
        unlink(p.target);
      } else {
        rename(p.backup, p.target);
      }
    }
    p.state = kFree;
  }
  // Last: a run that makes a fresh lock file must find the outputs put back.
  for (HeldLockName& lock : heldLockNames) {
    if (lock.held) unlink(lock.path);
    lock.held = 0;
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// The signals that end a run from outside; one the parent ignores (nohup)
// stays ignored.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void catchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (const int signal : kEndingSignals) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = undoPending;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

// Holds the ending signals off while the files on disk and `pending` change
// together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

bool copyInto(char (&into)[PATH_MAX], const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  std::memcpy(into, path.c_str(), path.size() + 1);
  return true;
}

Pending* pendingFor(const std::string& temp) {
  for (Pending& p : pending) {
    if (p.state != kFree && temp == p.temp) return &p;
  }
  return nullptr;
}

void remember(const StagedFile& staged) {
  const SignalsHeld held;
  for (Pending& p : pending) {
    if (p.state != kFree) continue;
    if (copyInto(p.temp, staged.temp) && copyInto(p.target, staged.target)) p.state = kStaged;
    return;
  }
}

void forget(const std::string& temp) {
  if (Pending* p = pendingFor(temp)) p->state = kFree;
}

// The number of the descriptor that `path` names (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N), open or not, or -1.
int descriptorNumber(const std::string& path) {
  int number = -1;
  if (path == "/dev/stdin") number = 0;
  if (path == "/dev/stdout") number = 1;
  if (path == "/dev/stderr") number = 2;
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(folder);
    if (path.compare(0, length, folder) != 0 || path.size() == length || path.size() > length + 6 ||
        path.find_first_not_of("0123456789", length) != std::string::npos) {
      continue;
    }
    number = std::atoi(path.c_str() + length);
  }
  return number;
}

// The descriptor that `path` reaches when it names one of the process's own
// open ones, or -1. Such a path is the file the shell opened for the tool:
// replacing what it links to would take the file from under the shell.
int ownDescriptor(const std::string& path) {
  const int number = descriptorNumber(path);
  return number >= 0 && fcntl(number, F_GETFD) != -1 ? number : -1;
}

// `path` with the links of a missing file followed: the name a new file
// made through it would get.
std::string whereMadeThrough(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) break;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  return path;
}

}  // namespace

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

bool isRegularFile(int file) {
  struct stat status {};
  return fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}

std::FILE* openForWriting(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    fail("cannot open " + quotedName(path) + " for writing", std::strerror(errno));
  }
  return file;
}

namespace {

// Writes all of `text` to `file`; returns 0, or the error that stopped it.
int writeAll(int file, const OutputText& text) {
  int error = 0;
  text([&](std::string_view piece) {
    for (std::size_t done = 0; done < piece.size();) {
      const ssize_t put = write(file, piece.data() + done, piece.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(put);
    }
    return true;
  });
  return error;
}

// What the names of the tool's own files for the output `name` in `folder`
// start with, within the limit on one name: the temporary file is this and
// six letters or digits (mkostemp's), its backup that and '~', and the lock
// this and "lock".
std::string ownFilesStem(const std::string& folder, std::string_view name) {
  const std::size_t room = kNameLimit - 1 - (sizeof kTempSuffix - 1) - 1;
  return folder + "." + std::string(file_access_detail::nameWithin(name, room)) + kOwnMark;
}

// Makes the temporary file beside `staged.target`, its name within the
// limit on one name, and remembers it for the signals; -1, errno set, when
// it cannot be made.
int makeTemporaryFile(StagedFile& staged) {
  const std::size_t slash = staged.target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : staged.target.substr(0, slash + 1);
  const std::string_view name =
      std::string_view(staged.target).substr(slash == std::string::npos ? 0 : slash + 1);
  // A name the folder cannot hold fails here, as opening it would, and not
  // at the rename after the whole text is staged.
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name.size() > (limit > 0 ? static_cast<std::size_t>(limit) : kNameLimit)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string temp = ownFilesStem(folder, name) + "XXXXXX";
  catchEndingSignals();
  const SignalsHeld held;
  const int file = mkostemp(temp.data(), O_CLOEXEC);
  if (file >= 0) {
    staged.temp = temp;
    remember(staged);
  }
  return file;
}

// Gives `file` the permission bits and, where this process may, the owner
// of the file it replaces (`old`, or what creating a file gives where there
// is none); returns 0 or the error.
int takeOverModeAndOwner(int file, const struct stat* old) {
  mode_t mode = 0;
  if (old != nullptr) {
    mode = old->st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = static_cast<mode_t>(0666 & ~mask);
  }
  if (fchmod(file, mode) != 0) return errno;
  if (old != nullptr && (old->st_uid != geteuid() || old->st_gid != getegid())) {
    if (fchown(file, old->st_uid, old->st_gid) != 0) {
      // Not ours to give: the new file stays the process's.
    }
  }
  return 0;
}

}  // namespace

StagedFile stageFile(const std::string& path, const OutputText& text) {
  StagedFile staged;
  staged.path = staged.target = path;
  // An empty name goes to the open, which says why it cannot be.
  if (path.empty()) return staged;
  staged.descriptor = ownDescriptor(path);
  if (staged.descriptor >= 0) return staged;
  struct stat status {};
  bool exists = lstat(path.c_str(), &status) == 0;
  if (exists && S_ISLNK(status.st_mode)) {
    // Written through: the temporary file goes beside the link's target.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return staged;
    staged.target = real;
    std::free(real);
    exists = stat(staged.target.c_str(), &status) == 0;
  }
  // Only a plain file of one name is replaced: a rename cannot stand in for
  // writing to a device, a FIFO or a file that other names share.
  if (exists && (!S_ISREG(status.st_mode) || status.st_nlink != 1)) return staged;
  const int file = makeTemporaryFile(staged);
  if (file < 0) {
    // Only a folder that takes no new file from this user is written in
    // place; any other failure would leave a cut file where a whole one
    // stood.
    if (errno == EACCES || errno == EPERM) return staged;
    fail("cannot open " + quotedName(path) + " for writing", std::strerror(errno));
  }
  int error = writeAll(file, text);
  if (error == 0) error = takeOverModeAndOwner(file, exists ? &status : nullptr);
  if (close(file) != 0 && error == 0) error = errno;
  if (error != 0) {
    discardFile(staged);
    failToWrite(path, error);
  }
  staged.created = !exists;
  return staged;
}

bool replaceFile(StagedFile& staged) {
  if (staged.temp.empty()) return true;
  const SignalsHeld held;
  const std::string backup = staged.temp + kBackupMark;
  // The old file stays under a second name, so that the target is never
  // missing; where the file system has no hard links, it is moved aside.
  bool linked = false, moved = false;
  if (!staged.created) {
    linked = link(staged.target.c_str(), backup.c_str()) == 0;
    moved = !linked && rename(staged.target.c_str(), backup.c_str()) == 0;
    if (!linked && !moved && errno == ENOENT) staged.created = true;
  }
  const bool keptOld = staged.created || linked || moved;
  if (!keptOld || rename(staged.temp.c_str(), staged.target.c_str()) != 0) {
    const int error = errno;
    if (moved) rename(backup.c_str(), staged.target.c_str());
    if (linked) unlink(backup.c_str());
    discardFile(staged);
    // A file in a sticky folder that is another user's, or one the system
    // will not let go (immutable), may still take a write in place.
    if (error == EPERM || error == EACCES) return false;
    fail("cannot replace " + quotedName(staged.path), std::strerror(error));
  }
  if (!staged.created) staged.backup = backup;
  staged.replaced = true;
  if (Pending* p = pendingFor(staged.temp)) {
    p->created = staged.created;
    if (copyInto(p->backup, backup)) p->state = kReplaced;
  }
  return true;
}

void writeInPlace(const StagedFile& staged, const OutputText& text) {
  if (staged.descriptor < 0) {
    file_access_detail::writeByName(staged.path, text);
    return;
  }
  if (const int error = writeAll(staged.descriptor, text); error != 0) {
    failToWrite(staged.path, error);
  }
}

void restoreFile(StagedFile& staged) noexcept {
  if (!staged.replaced) return;
  const SignalsHeld held;
  if (staged.created) {
    unlink(staged.target.c_str());
  } else {
    rename(staged.backup.c_str(), staged.target.c_str());
  }
  forget(staged.temp);
  staged.backup.clear();
  staged.temp.clear();
  staged.replaced = false;
}

void dropBackup(StagedFile& staged) noexcept {
  const SignalsHeld held;
  if (!staged.backup.empty()) unlink(staged.backup.c_str());
  forget(staged.temp);
  staged.backup.clear();
  staged.temp.clear();
}

void dropBackups(std::vector<StagedFile>& staged) noexcept {
  // One step for the handler: the signals wait until `pending` holds none
  // of the run's files, and then find nothing to put back.
  const SignalsHeld held;
  for (StagedFile& file : staged) dropBackup(file);
}

void discardFile(StagedFile& staged) noexcept {
  if (staged.temp.empty()) return;
  const SignalsHeld held;
  unlink(staged.temp.c_str());
  forget(staged.temp);
  staged.temp.clear();
}

namespace {

// The name under which a rename replaces the output `path`: its links
// followed and its folder made real, so that every spelling of one output
// gives the same. "" where the output is written in place (see StagedFile)
// or its folder cannot be told.
std::string replacedName(const std::string& path) {
  if (path.empty() || path.back() == '/' || descriptorNumber(path) >= 0) return "";
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    const std::string target = real;
    std::free(real);
    const bool replaced =
        stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
    return replaced ? target : "";
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string target = real;
  std::free(real);
  if (target.back() != '/') target += '/';
  return target + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Opens and takes the lock file `lock`, waiting for any other run that
// holds it; -1 where it cannot be had. One that its holder removed while
// this run waited is no lock: a fresh one is taken.
int takeLock(const std::string& lock) {
  for (;;) {
    const int file = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file < 0) return -1;
    int taken = 0;
    do {
      taken = flock(file, LOCK_EX);
    } while (taken != 0 && errno == EINTR);
    struct stat opened {
    }, named{};
    if (taken != 0 || fstat(file, &opened) != 0) {
      close(file);
      return -1;
    }
    if (stat(lock.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return file;
    }
    close(file);
  }
}

// Removes what runs of the tool that could not clean up (killed, or cut by
// a power failure) left in `folder` for the output whose files' names start
// with `stem`: temporary files and backups, regular files of exactly the
// names the tool makes, and nothing else. A backup where the output
// `target` is missing (a run killed between moving the old file aside and
// putting the new one in) is put back instead; `target` is "" where its
// name was cut to make the stem, and so cannot be told.
void removeLeftovers(const std::string& folder, const std::string& stem,
                     const std::string& target) {
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name(entry->d_name);
    if (name.compare(0, stem.size(), stem) != 0) continue;
    std::string_view mark = name.substr(stem.size());
    const bool backup = !mark.empty() && mark.back() == kBackupMark;
    if (backup) mark.remove_suffix(1);
    const auto alphanumeric = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    if (mark.size() != 6 || !std::all_of(mark.begin(), mark.end(), alphanumeric)) continue;
    const std::string path = folder + std::string(name);
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    struct stat old {};
    if (backup && !target.empty() && lstat(target.c_str(), &old) != 0 && errno == ENOENT) {
      rename(path.c_str(), target.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  closedir(entries);
}

}  // namespace

std::vector<OutputLock> lockOutputs(const std::vector<std::string>& paths) {
  struct Lock {
    std::string path, folder, stem, target;
  };
  std::vector<Lock> wanted;
  for (const std::string& path : paths) {
    const std::string target = replacedName(path);
    if (target.empty()) continue;
    const std::size_t slash = target.rfind('/');
    const std::string folder = target.substr(0, slash + 1);
    const std::string stem = ownFilesStem(folder, std::string_view(target).substr(slash + 1));
    // The stem holds the output's whole name, unless it was cut to fit.
    const bool whole = stem.size() == target.size() + 1 + (sizeof kOwnMark - 1);
    wanted.push_back({stem + "lock", folder, stem.substr(folder.size()), whole ? target : ""});
  }
  // One order for every run, so that two runs never wait for each other.
  const auto before = [](const Lock& a, const Lock& b) { return a.path < b.path; };
  const auto same = [](const Lock& a, const Lock& b) { return a.path == b.path; };
  std::sort(wanted.begin(), wanted.end(), before);
  wanted.erase(std::unique(wanted.begin(), wanted.end(), same), wanted.end());
  catchEndingSignals();
  std::vector<OutputLock> locks;
  for (const Lock& lock : wanted) {
    const int file = takeLock(lock.path);
    if (file < 0) continue;
    {
      const SignalsHeld held;
      for (HeldLockName& name : heldLockNames) {
        if (name.held || !copyInto(name.path, lock.path)) continue;
        name.held = 1;
        break;
      }
    }
    locks.push_back({lock.path, file});
    removeLeftovers(lock.folder, lock.stem, lock.target);
  }
  return locks;
}

void unlockOutputs(std::vector<OutputLock>& locks) noexcept {
  for (OutputLock& lock : locks) {
    const SignalsHeld held;
    // Removed while held: a run that waits for it then takes a fresh one.
    unlink(lock.path.c_str());
    for (HeldLockName& name : heldLockNames) {
      if (name.held && lock.path == name.path) name.held = 0;
    }
    close(static_cast<int>(lock.handle));
  }
  locks.clear();
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  const bool firstExists = stat(a.c_str(), &first) == 0;
  const bool secondExists = stat(b.c_str(), &second) == 0;
  if (firstExists || secondExists) {
    return firstExists && secondExists && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  }
  // Two files to be: the same name in one folder.
  const auto split = [](const std::string& path) {
    const std::string made = whereMadeThrough(path);
    const std::size_t slash = made.rfind('/');
    if (slash == std::string::npos) return std::pair<std::string, std::string>(".", made);
    return std::pair<std::string, std::string>(made.substr(0, slash + 1), made.substr(slash + 1));
  };
  const auto [firstFolder, firstName] = split(a);
  const auto [secondFolder, secondName] = split(b);
  if (firstName.empty() || firstName != secondName) return false;
  return stat(firstFolder.c_str(), &first) == 0 && stat(secondFolder.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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

std::string whatOtherThanAFile(const std::string& path) {
  if (descriptorNumber(path) >= 0) return "one of the process's own descriptors";
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "a device";
}

std::string lastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace file_access_detail {

bool isRegularFile(const std::string& path) {
  // A path through one of the process's descriptors is the shell's file,
  // written through, whatever it holds.
  struct stat status {};
  return ownDescriptor(path) < 0 && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace file_access_detail

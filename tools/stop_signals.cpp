#include "stop_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler removes. Changed on the main thread only, with the stop
// signals blocked there, and the handler runs on that thread alone: it sees
// a file's name exactly while the file exists.
int gFileFolder = -1;
char gFile[NAME_MAX + 1];
volatile sig_atomic_t gFileNamed = 0;
char gFolder[PATH_MAX];
volatile sig_atomic_t gFolderNamed = 0;
pthread_t gMainThread;

void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// A signal that comes meanwhile waits, and the handler then sees the change whole.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &saved_);
    fence();
  }
  ~StopsHeld() {
    fence();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  StopsHeld(const StopsHeld &) = delete;
  StopsHeld &operator=(const StopsHeld &) = delete;

 private:
  sigset_t saved_;
};

// Safe in a signal handler: getdents64 is the bare system call, like read.
// Lists again until a pass removes nothing, as removing while listing may
// skip names.
void emptyFolder(const char *folder) {
  const int listing = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  alignas(dirent64) static char entries[4096];
  for (bool removed = true; removed;) {
    removed = false;
    lseek(listing, 0, SEEK_SET);
    for (ssize_t got; (got = getdents64(listing, entries, sizeof entries)) > 0;) {
      for (ssize_t at = 0; at < got; at += reinterpret_cast<dirent64 *>(entries + at)->d_reclen) {
        const char *name = reinterpret_cast<dirent64 *>(entries + at)->d_name;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && unlinkat(listing, name, 0) == 0) removed = true;
      }
    }
  }
  close(listing);
}

void removeFolder(const char *folder) {
  emptyFolder(folder);
  rmdir(folder);
}

extern "C" void onStop(int signal) {
  // The kernel may give the process's signal to any thread, a render worker
  // among them, while the main thread goes on making and renaming files.
  if (!pthread_equal(pthread_self(), gMainThread)) {
    const int saved = errno;
    pthread_kill(gMainThread, signal);
    errno = saved;
    return;
  }
  if (gFileNamed) unlinkat(gFileFolder, gFile, 0);
  if (gFolderNamed) removeFolder(gFolder);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal, &usual, nullptr);
  // Blocked in here; it ends the tool as the handler returns.
  raise(signal);
}

void forgetFile() {
  gFileNamed = 0;
  fence();
}

}  // namespace

void handleStopSignals() {
  gMainThread = pthread_self();
  for (int signal : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

int createFileRemovedOnStop(int folder, std::string &name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 pick{std::random_device{}()};
  const std::size_t from = name.size() < 6 ? 0 : name.size() - 6;
  if (name.size() >= sizeof gFile || name.compare(from, std::string::npos, "XXXXXX") != 0) {
    errno = name.size() >= sizeof gFile ? ENAMETOOLONG : EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = from; i < name.size(); ++i) name[i] = kLetters[pick() % (sizeof kLetters - 1)];
    StopsHeld held;
    const int file = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file >= 0) {
      gFileFolder = folder;
      memcpy(gFile, name.c_str(), name.size() + 1);
      fence();
      gFileNamed = 1;
      return file;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int renameFileRemovedOnStop(const std::string &target) {
  StopsHeld held;
  int error = 0;
  if (renameat(gFileFolder, gFile, gFileFolder, target.c_str()) != 0) {
    error = errno;
    unlinkat(gFileFolder, gFile, 0);
  }
  forgetFile();
  return error;
}

void removeFileRemovedOnStop() {
  StopsHeld held;
  unlinkat(gFileFolder, gFile, 0);
  forgetFile();
}

bool createFolderRemovedOnStop(std::string &name) {
  if (name.size() >= sizeof gFolder) {
    errno = ENAMETOOLONG;
    return false;
  }
  StopsHeld held;
  if (mkdtemp(name.data()) == nullptr) return false;
  memcpy(gFolder, name.c_str(), name.size() + 1);
  fence();
  gFolderNamed = 1;
  return true;
}

void emptyFolderRemovedOnStop() {
  // The static listing buffer is the handler's too.
  StopsHeld held;
  if (gFolderNamed) emptyFolder(gFolder);
}

void removeFolderRemovedOnStop() {
  if (!gFolderNamed) return;
  StopsHeld held;
  removeFolder(gFolder);
  gFolderNamed = 0;
  fence();
}

#include "checked_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "stop_signals.h"

namespace {

namespace fs = std::filesystem;

// ".NAME.XXXXXX" for the target's name, NAME cut at a character's start
// where the whole would pass the folder's limit on names: every output name
// that fits there gets a temporary that fits too. It is made and renamed
// relative to the folder, so the length of the folder's path does not count.
std::string temporaryName(const fs::path &folder, const std::string &name) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const std::string random = ".XXXXXX";
  std::size_t keep = std::min<std::size_t>(name.size(), std::max(0L, limit - 1 - static_cast<long>(random.size())));
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + random;
}

// A file that replaces another keeps its permissions; root may give it the
// owner too, and others a group they belong to. A file system without Unix
// owners or permissions may refuse either; the bytes are whole all the same.
void takeOver(int file, const struct stat &existing) {
  if (fchown(file, existing.st_uid, existing.st_gid) != 0) fchown(file, static_cast<uid_t>(-1), existing.st_gid);
  fchmod(file, existing.st_mode & 0777);
}

// The temporary is made for its owner alone.
void newFileMode(int file) {
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(file, 0666 & ~mask);
}

// In pieces, so that a stop signal is handled between them rather than
// after the whole frame.
int writeAll(int file, const std::vector<unsigned char> &bytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t wrote = write(file, bytes.data() + at, std::min(kPiece, bytes.size() - at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    at += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

std::string errorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::vector<unsigned char> fileBytes(const std::string &path) {
  const auto fail = [&path](int error) {
    throw std::runtime_error(path + ": cannot read the picture: " + errorText(error));
  };
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) fail(errno);
  std::vector<unsigned char> bytes;
  struct stat info {};
  if (fstat(file, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  unsigned char piece[1 << 16];
  for (;;) {
    const ssize_t got = read(file, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(file);
      fail(error);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), piece, piece + got);
  }
  close(file);
  return bytes;
}

void replaceFile(const std::string &target, const std::vector<unsigned char> &bytes) {
  const auto fail = [&target](int error) {
    throw std::runtime_error(target + ": cannot write the picture: " + errorText(error));
  };
  // A file the user may not write stays refused, as when it was written in place.
  if (access(target.c_str(), W_OK) != 0 && errno != ENOENT) fail(errno);
  struct stat existing {};
  const bool replacing = stat(target.c_str(), &existing) == 0;

  const fs::path where(target);
  const fs::path folderPath = where.parent_path().empty() ? fs::path(".") : where.parent_path();
  const std::string name = where.filename().string();
  const int folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail(errno);
  std::string temporary = temporaryName(folderPath, name);
  const int file = createFileRemovedOnStop(folder, temporary);
  if (file < 0) {
    const int error = errno;
    close(folder);
    fail(error);
  }
  if (replacing) takeOver(file, existing);
  else newFileMode(file);
  int error = writeAll(file, bytes);
  if (error == 0 && fsync(file) != 0) error = errno;
  if (close(file) != 0 && error == 0) error = errno;
  if (error == 0) error = renameFileRemovedOnStop(name);
  else removeFileRemovedOnStop();
  close(folder);
  if (error != 0) fail(error);
}

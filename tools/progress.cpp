/*
 * Reports a render run on stderr. Progress keeps written and failed counts and its start time;
 * starting prints each frame's line, redrawn in place on a terminal, where lineOpen_ marks a line
 * still open that failed and finish end first.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

// Whole seconds below an hour, e.g. 125.4 gives "2 min 05 s"; whole minutes beyond, e.g. 3725
// gives 62 min, "1 h 02 min".
std::string duration(double seconds) {
  char text[32];
  if (seconds < 60.0) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 3600.0) {
    const long s = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    const long m = std::lround(seconds / 60.0);
    std::snprintf(text, sizeof text, "%ld h %02ld min", m / 60, m % 60);
  }
  return text;
}

// A redrawn line must not wrap, or the carriage return redraws only its last row.
std::string fitted(const std::string &line) {
  winsize size{};
  // Sent whole when stderr is no terminal or reports no usable width; otherwise cut one column
  // short.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return line;
  return line.size() < size.ws_col ? line : line.substr(0, size.ws_col - 1);
}

}  // namespace

void reportError(const std::string &message) { std::cerr << "corvane-render: " << message << "\n" << std::flush; }

Progress::Progress(std::size_t frames)
    : frames_(frames), terminal_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::starting(std::size_t index, const std::string &in, const std::string &out) {
  std::string line = "frame " + std::to_string(index + 1) + "/" + std::to_string(frames_) + ": " + in + " -> " + out;
  // Averaged over frames done, so the first gets no estimate; 10 s after 4 of 10 gives 2.5 s a
  // frame, 15 s left.
  if (index > 0) {
    const double spent = elapsed();
    const double each = spent / static_cast<double>(index);
    line += " (" + duration(spent) + " elapsed, " + duration(each) + " a frame, about " +
            duration(each * static_cast<double>(frames_ - index)) + " left)";
  }
  if (terminal_) {
    // Back to column zero, clearing the previous line's tail.
    std::cerr << "\r\033[K" << fitted(line) << std::flush;
    lineOpen_ = true;
  } else {
    std::cerr << line << "\n" << std::flush;
  }
}

void Progress::failed(const std::string &message) {
  ++failed_;
  endLine();
  reportError(message);
}

void Progress::finish() {
  endLine();
  std::cerr << written_ << (written_ == 1 ? " frame" : " frames") << " written, " << failed_ << " failed, "
            << duration(elapsed()) << "\n"
            << std::flush;
}

void Progress::endLine() {
  if (!lineOpen_) return;
  std::cerr << "\n";
  lineOpen_ = false;
}

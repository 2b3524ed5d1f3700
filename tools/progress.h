// What a render run is doing, on stderr: on a terminal one line redrawn in
// place, otherwise (logs, pipes) a plain line per frame; one summary at the end.
#ifndef VQ_PROGRESS_H
#define VQ_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

// "corvane-render: MESSAGE" on a line of its own.
void reportError(const std::string &message);

class Progress {
 public:
  explicit Progress(std::size_t frames);

  void starting(std::size_t index, const std::string &in, const std::string &out);  // index from 0
  void written() { ++written_; }
  void failed(const std::string &message);
  // "N frames written, M failed, TIME".
  void finish();

  std::size_t failures() const { return failed_; }

 private:
  void endLine();
  double elapsed() const;

  std::size_t frames_;
  std::size_t written_ = 0;
  std::size_t failed_ = 0;
  bool terminal_;
  bool lineOpen_ = false;
  std::chrono::steady_clock::time_point start_;
};

#endif

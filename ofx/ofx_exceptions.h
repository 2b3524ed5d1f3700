// Failures carried from inside an action to the place that turns them into
// an OFX status. Deliberately not derived from std::exception, so the
// dispatcher's standard-exception clause never takes them.
#ifndef VQ_OFX_EXCEPTIONS_H
#define VQ_OFX_EXCEPTIONS_H

class OfxuStatusException {
 public:
  explicit OfxuStatusException(int status) : status(status) {}
  int status;
};

class OfxuNoImageException {};

#endif

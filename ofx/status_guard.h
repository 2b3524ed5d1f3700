// Turns whatever an action lets out into an OFX status: nothing may unwind
// into the host.
#ifndef VQ_STATUS_GUARD_H
#define VQ_STATUS_GUARD_H

#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include "frame_bands.h"
#include "ofx_api.h"

// OpenCV reports a failed allocation as StsNoMem, or, where cv::UMat::create
// swallows its allocator's error, as the failed check of the allocator's
// result that follows it. Hosts free caches and retry only on a memory status:
// so also when a worker thread cannot be started.
inline bool isOutOfMemory(const cv::Exception &e) {
  return e.code == cv::Error::StsNoMem || (e.code == cv::Error::StsAssert && e.err == "u != 0");
}

template <typename Handler>
OfxStatus runGuarded(Handler &&handler) noexcept {
  try {
    return handler();
  } catch (const std::bad_alloc &) {
    return kOfxStatErrMemory;
  } catch (const cv::Exception &e) {
    return isOutOfMemory(e) ? kOfxStatErrMemory : kOfxStatErrUnknown;
  } catch (const std::exception &e) {
    return isThreadStartFailure(e) ? kOfxStatErrMemory : kOfxStatErrUnknown;
  } catch (int status) {
    return status;
  } catch (...) {
    return kOfxStatErrUnknown;
  }
}

#endif

// Turns whatever an action lets out into an OFX status: nothing may unwind
// into the host.
#ifndef VQ_STATUS_GUARD_H
#define VQ_STATUS_GUARD_H

#include <exception>
#include <new>

#include <opencv2/core.hpp>

#include "ofx_api.h"

template <typename Handler>
OfxStatus runGuarded(Handler &&handler) noexcept {
  try {
    return handler();
  } catch (const std::bad_alloc &) {
    return kOfxStatErrMemory;
  } catch (const cv::Exception &e) {
    // OpenCV reports its own failed allocations this way; hosts free caches
    // and retry only on a memory status.
    return e.code == cv::Error::StsNoMem ? kOfxStatErrMemory : kOfxStatErrUnknown;
  } catch (const std::exception &) {
    return kOfxStatErrUnknown;
  } catch (int status) {
    return status;
  } catch (...) {
    return kOfxStatErrUnknown;
  }
}

#endif

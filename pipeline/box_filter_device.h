// What OpenCV's OpenCL box filter may ask of the default device.
//
// pocl's CPU devices run a whole work group as one call on one thread and
// keep what each work item holds across the kernel's barriers (its column of
// the box's rows) in that call's stack frame. OpenCV's box filter makes its
// work groups as wide as the device allows (4096 items on pocl unless
// POCL_MAX_WORK_GROUP_SIZE says less), so a tall box on a wide frame needs a
// frame larger than the thread's stack, and the process dies there.
#ifndef VQ_BOX_FILTER_DEVICE_H
#define VQ_BOX_FILTER_DEVICE_H

#include <cstddef>

#include <opencv2/core.hpp>

struct BoxFilterDevice {
  // The stack of the thread that runs a work group; 0 where work groups are
  // not bound by a thread's stack (or there is no device).
  std::size_t stackBytes = 0;
  // The widest work group OpenCV's box filter starts from, and the widest a
  // kernel takes.
  std::size_t workItems = 0;
  std::size_t kernelWorkItems = 0;
};

// OpenCV's default OpenCL device, as met by a render on the calling thread.
BoxFilterDevice defaultBoxFilterDevice();

// Whether the device survives cv::blur with this box on a float frame of
// this size and channel count, the frame a whole matrix (not a region).
bool survivesBoxFilter(const BoxFilterDevice &device, cv::Size frame, int channels, cv::Size box);

#endif

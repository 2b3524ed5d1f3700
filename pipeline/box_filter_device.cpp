#include "box_filter_device.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include <opencv2/core/ocl.hpp>

namespace {

// The work-group call's stack frame of OpenCV 4.6's box filter kernel as
// pocl 3.1 compiles it, measured from 3 to 337 rows and 256 to 4096 items:
// per work item, each of the box's rows takes its working value (a float for
// one channel, four for three) and 8 bytes more, beside about 110 bytes; the
// group adds about 13 bytes a row.
constexpr std::size_t kItemBytesPerRow = 8;
constexpr std::size_t kItemBytes = 112;
constexpr std::size_t kGroupBytesPerRow = 16;
// The thread's own use beside that frame (4 to 6 KiB measured), and room
// for a host whose threads hold more thread-local storage.
constexpr std::size_t kThreadReserve = std::size_t{32} << 10;

bool containsPocl(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("pocl") != std::string::npos;
}

// pocl's worker threads are started with the process's default attributes.
std::size_t defaultThreadStack() {
  pthread_attr_t attr;
  std::size_t bytes = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &bytes);
  pthread_attr_destroy(&attr);
  return bytes;
}

// pocl's "basic" device runs work groups on the thread that enqueues them.
std::size_t freeStackOfThisThread() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return defaultThreadStack();
  void *low = nullptr;
  std::size_t bytes = 0;
  pthread_attr_getstack(&attr, &low, &bytes);
  pthread_attr_destroy(&attr);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  return here > bottom && here - bottom < bytes ? here - bottom : defaultThreadStack();
}

// The work-group width OpenCV 4.6's ocl_boxFilter chooses (its BLOCK_SIZE_X),
// or 0 where it leaves the box to the CPU.
std::size_t workGroupWidth(std::size_t startItems, cv::Size frame, cv::Size box) {
  std::size_t items = startItems;
  const auto boxWidth = static_cast<std::size_t>(box.width);
  const auto frameWidth = static_cast<std::size_t>(frame.width);
  while (items > 32 && items >= boxWidth * 2 && items > frameWidth * 2) items /= 2;
  if (boxWidth > items || frame.width < box.width || frame.height < box.height) return 0;
  return items;
}

}  // namespace

BoxFilterDevice defaultBoxFilterDevice() {
  BoxFilterDevice limits;
  if (!cv::ocl::haveOpenCL()) return limits;
  const cv::ocl::Device &device = cv::ocl::Device::getDefault();
  if (device.ptr() == nullptr || (device.type() & cv::ocl::Device::TYPE_CPU) == 0 || !containsPocl(device.version()))
    return limits;
  size_t itemSizes[32] = {};  // OpenCV reads up to 32 dimensions
  device.maxWorkItemSizes(itemSizes);
  limits.workItems = itemSizes[0];
  // pocl gives every kernel the device's largest work group.
  limits.kernelWorkItems = device.maxWorkGroupSize();
  limits.stackBytes = device.name().rfind("basic", 0) == 0 ? freeStackOfThisThread() : defaultThreadStack();
  return limits;
}

bool survivesBoxFilter(const BoxFilterDevice &device, cv::Size frame, int channels, cv::Size box) {
  if (device.stackBytes == 0) return true;
  std::size_t items = workGroupWidth(device.workItems, frame, box);
  // A kernel that takes fewer items makes OpenCV choose again from there.
  if (items > device.kernelWorkItems) items = workGroupWidth(device.kernelWorkItems, frame, box);
  if (items == 0) return true;
  const std::size_t rows = static_cast<std::size_t>(box.height);
  // OpenCL's three-float vectors take the room of four.
  const std::size_t valueBytes = sizeof(float) * (channels == 3 ? 4 : static_cast<std::size_t>(channels));
  const std::size_t itemBytes = rows * (valueBytes + kItemBytesPerRow) + kItemBytes;
  const std::size_t frameBytes = items * itemBytes + rows * kGroupBytesPerRow;
  return frameBytes + kThreadReserve <= device.stackBytes;
}

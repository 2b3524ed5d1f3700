#include "frame_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

#include <opencv2/core/ocl.hpp>

namespace {

std::atomic<FrameMemory> gFrameMemory{FrameMemory::HugePages};
std::atomic<long> gMade{0};
std::atomic<long> gLive{0};
std::atomic<std::size_t> gLiveBytes{0};

// The size and alignment of an x86-64 transparent huge page.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages, so that the last part of a matrix can take one too.
std::size_t mappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A fresh mapping of `length` bytes that starts on a huge-page boundary: the
// kernel backs only aligned 2 MiB extents with huge pages.
unsigned char *mapFresh(std::size_t length, FrameMemory memory) {
  if (memory == FrameMemory::Refused) throw std::bad_alloc();
  void *mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto *start = static_cast<unsigned char *>(mapped);
  const std::size_t lead = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (lead > 0) munmap(start, lead);
  munmap(start + lead + length, kHugePage - lead);
  unsigned char *aligned = start + lead;
  // Fails where the kernel has no transparent huge pages: ordinary pages serve.
  if (memory == FrameMemory::HugePages) madvise(aligned, length, MADV_HUGEPAGE);
  gMade += 1;
  gLive += 1;
  gLiveBytes += length;
  return aligned;
}

void unmapFresh(unsigned char *data, std::size_t length) {
  munmap(data, length);
  gLive -= 1;
  gLiveBytes -= length;
}

std::size_t bytesOf(int dims, const int *sizes, int type) {
  std::size_t bytes = CV_ELEM_SIZE(type);
  for (int i = 0; i < dims; ++i) bytes *= static_cast<std::size_t>(sizes[i]);
  return bytes;
}

bool mapsFresh(std::size_t bytes) { return bytes >= kFrameMemoryMinBytes; }

// Maps what is frame-sized; hands everything else (small matrices, headers
// on memory that already exists) to OpenCV's default allocator.
class FrameAllocator : public cv::MatAllocator {
 public:
  cv::UMatData *allocate(int dims, const int *sizes, int type, void *data0, size_t *step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    const std::size_t bytes = bytesOf(dims, sizes, type);
    if (data0 != nullptr || !mapsFresh(bytes))
      return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
    if (step != nullptr) {
      std::size_t stride = CV_ELEM_SIZE(type);
      for (int i = dims - 1; i >= 0; --i) {
        step[i] = stride;
        stride *= static_cast<std::size_t>(sizes[i]);
      }
    }
    // A length rounded past the largest size would map too little.
    if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const std::size_t length = mappedLength(bytes);
    unsigned char *data = mapFresh(length, frameMemory());
    cv::UMatData *u = nullptr;
    try {
      u = new cv::UMatData(this);
    } catch (...) {
      unmapFresh(data, length);
      throw;
    }
    u->data = u->origdata = data;
    u->size = bytes;
    return u;
  }

  bool allocate(cv::UMatData *u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData *u) const override {
    if (u == nullptr) return;
    CV_Assert(u->urefcount == 0 && u->refcount == 0);
    unmapFresh(u->origdata, mappedLength(u->size));
    delete u;
  }
};

FrameAllocator gFrameAllocator;

}  // namespace

void setFrameMemory(FrameMemory memory) { gFrameMemory = memory; }
FrameMemory frameMemory() { return gFrameMemory; }

template <class Matrix>
Matrix newFrameMatrix(int rows, int cols, int type) {
  Matrix m;
  if (cv::ocl::useOpenCL() || frameMemory() == FrameMemory::OpenCvDefault) {
    m.create(rows, cols, type);
    return m;
  }
  m.allocator = &gFrameAllocator;
  m.create(rows, cols, type);
  // OpenCV takes its default allocator when ours throws; a mapping that
  // failed must fail the matrix, as a failed allocation does.
  if (m.u != nullptr && m.u->currAllocator != &gFrameAllocator && mapsFresh(m.total() * m.elemSize()))
    throw std::bad_alloc();
  return m;
}

template cv::Mat newFrameMatrix<cv::Mat>(int, int, int);
template cv::UMat newFrameMatrix<cv::UMat>(int, int, int);

FrameMappings frameMappings() {
  FrameMappings m;
  m.made = gMade;
  m.live = gLive;
  m.liveBytes = gLiveBytes;
  return m;
}

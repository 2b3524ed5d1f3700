// Memory for the frame-sized matrices of a CPU render. Each fresh 4 KiB page
// costs a page fault, and a frame's matrices take tens of thousands of them:
// so each matrix gets a mapping of its own, on huge-page boundaries and
// advised for transparent huge pages (one fault for 512 small pages), which
// is unmapped when the matrix's last reference goes. Nothing is kept from
// one matrix, or one render, to the next. Where huge pages are off or
// missing, the same mappings take ordinary pages.
#ifndef VQ_FRAME_MEMORY_H
#define VQ_FRAME_MEMORY_H

#include <cstddef>

#include <opencv2/core.hpp>

// HugePages is what renders use. The others are for tests and benchmarks:
// SmallPages maps the same way without the advice, OpenCvDefault takes
// OpenCV's default allocator (as renders did before), Refused fails every
// mapping.
enum class FrameMemory { HugePages, SmallPages, OpenCvDefault, Refused };

void setFrameMemory(FrameMemory memory);
FrameMemory frameMemory();

// Smaller matrices keep OpenCV's default allocator: no huge page fits in
// them, and malloc already hands such blocks round within its arenas.
constexpr std::size_t kFrameMemoryMinBytes = std::size_t{2} << 20;

// A new continuous matrix (cv::Mat or cv::UMat). Throws std::bad_alloc when
// its mapping fails. With OpenCL on, OpenCV allocates it as ever (device
// buffers, host memory the runtime may wrap).
template <class Matrix>
Matrix newFrameMatrix(int rows, int cols, int type);

// The mappings made so far and those still mapped, with their bytes.
struct FrameMappings {
  long made = 0;
  long live = 0;
  std::size_t liveBytes = 0;
};
FrameMappings frameMappings();

#endif

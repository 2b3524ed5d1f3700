// The OpenCL road keeps OpenCV's own allocation (device buffers, host memory
// the runtime may wrap): a render through OpenCL maps no frame memory and
// gives the frame it gives with OpenCV's allocator.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core/ocl.hpp>

#include "actions.h"
#include "frame_memory.h"
#include "standin.h"
#include "test_pixels.h"

namespace {

TEST(OpenClFrameMemory, RenderMapsNothing) {
  cv::ocl::setUseOpenCL(true);
  if (!cv::ocl::useOpenCL()) GTEST_SKIP() << "no OpenCL device";
  standin::Session session(&basicPlugin, kOfxImageEffectContextFilter);
  standin::Instance &fx = *session.instance;
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 640, 480};  // frame-sized matrices above the mapping threshold
  fx.clip("Source").setImage(layout).fill(noise);
  standin::HostImage &output = fx.clip("Output").setImage(layout);
  fx.param("openclMode").setValue(1.0);

  std::vector<std::vector<unsigned char>> frames;
  for (FrameMemory memory : {FrameMemory::OpenCvDefault, FrameMemory::HugePages}) {
    setFrameMemory(memory);
    const long made = frameMappings().made;
    output.fillBytes(0xCD);
    EXPECT_EQ(fx.render(0.0), kOfxStatOK);
    EXPECT_EQ(frameMappings().made, made);
    frames.push_back(output.buffer());
  }
  setFrameMemory(FrameMemory::HugePages);
  cv::ocl::setUseOpenCL(false);
  EXPECT_TRUE(frames[0] == frames[1]);
}

}  // namespace

// The built bundle against the same plug-in linked into this program, which
// runs on the system's shared OpenCV: the OpenCV the bundle carries must give
// the same frames bit for bit, on the CPU in bands and through OpenCL, with
// the switch between them followed in every render. This program cannot see
// the bundle's own OpenCV, so the OpenCL road shows in the pixels: the
// OpenCL render differs slightly from the CPU one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/ocl.hpp>

#include "actions.h"
#include "opencl_environment.h"
#include "standin.h"
#include "test_pixels.h"
#include "velmark_param.h"

namespace {

struct Case {
  const char *name;
  const char *depth;
  std::vector<std::pair<const char *, double>> values;
};

// A frame of several bands, so that OpenCV's workers take part.
void prepare(standin::Instance &fx, const Case &c) {
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 512, 384};
  layout.depth = c.depth;
  const double top = codeMax(layout.depth);
  fx.clip("Source").setImage(layout).fill(
      [top](int x, int y, int ch) { return top == 1.0 ? noise(x, y, ch) : std::round(top * noise(x, y, ch)); });
  fx.clip("Output").setImage(layout);
  for (const auto &value : c.values) fx.param(value.first).setValue(value.second);
}

std::vector<unsigned char> render(standin::Instance &fx, bool openCl) {
  fx.param("openclMode").setValue(openCl ? 1.0 : 0.0);
  fx.clip("Output").image()->fillBytes(0xCD);
  EXPECT_EQ(fx.render(0.0), kOfxStatOK);
  return fx.clip("Output").image()->buffer();
}

class SameFramesAsTheSystemOpenCv : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { cv::ocl::setUseOpenCL(false); }
};

TEST_P(SameFramesAsTheSystemOpenCv, OnEveryRoadInTurn) {
  standin::Session bundle(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  standin::Session linked(&basicPlugin, kOfxImageEffectContextFilter);
  prepare(*bundle.instance, GetParam());
  prepare(*linked.instance, GetParam());

  cv::ocl::setUseOpenCL(true);
  const bool openClDevice = cv::ocl::useOpenCL();
  std::vector<unsigned char> cpu, openCl;
  for (bool road : {false, true, false, true}) {
    SCOPED_TRACE(road ? "OpenCL" : "CPU");
    const std::vector<unsigned char> expected = render(*linked.instance, road);
    EXPECT_TRUE(render(*bundle.instance, road) == expected) << "the bundle's frame differs";
    (road ? openCl : cpu) = expected;
  }
  if (!openClDevice) GTEST_SKIP() << "no OpenCL device: only the CPU road was compared";
  EXPECT_FALSE(openCl == cpu) << "the frame does not tell the OpenCL road from the CPU one";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameFramesAsTheSystemOpenCv,
    ::testing::Values(Case{"FloatDefaults", kOfxBitDepthFloat, {}},
                      Case{"ByteManualEdges", kOfxBitDepthByte, {{"EdgeDetectMode", kEdgeModeManual}, {"threshold", 10}}},
                      Case{"ShortMaskSmooth", kOfxBitDepthShort, {{"showMask", 1}, {"Smoothness", 80}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace

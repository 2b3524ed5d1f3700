// The pipeline through OpenCV's OpenCL layer on a real device (pocl on CPU
// here), compared with the CPU path.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "aux_ops.h"
#include "gauss_blur.h"
#include "opencl_environment.h"
#include "retouch.h"
#include "velmark_param.h"

namespace {

class OpenCl : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::ocl::setUseOpenCL(true);
    ASSERT_TRUE(cv::ocl::haveOpenCL()) << "no OpenCL runtime found (install an ICD, e.g. pocl-opencl-icd)";
    ASSERT_TRUE(cv::ocl::useOpenCL()) << "OpenCV did not switch OpenCL on: no usable device (OPENCV_OPENCL_DEVICE="
                                      << (getenv("OPENCV_OPENCL_DEVICE") ? getenv("OPENCV_OPENCL_DEVICE") : "")
                                      << ")";
    ASSERT_TRUE(cv::ocl::Device::getDefault().available()) << "no default OpenCL device";
  }
  void TearDown() override { cv::ocl::setUseOpenCL(false); }

  VelmarkParam record;
};

// A matrix last written by an OpenCL kernel: a device buffer whose host copy is stale.
void expectWrittenOnDevice(const cv::UMat &m) {
  ASSERT_NE(m.u, nullptr);
  EXPECT_EQ(m.u->currAllocator, cv::ocl::getOpenCLAllocator());
  EXPECT_TRUE(m.u->hostCopyObsolete()) << "result was not produced by a kernel";
  EXPECT_NE(m.handle(cv::ACCESS_READ), nullptr);
}

struct Outputs {
  cv::Mat cpu, device;
};

Outputs renderBoth(const cv::Mat &frame, VelmarkParam &record) {
  Outputs out;
  cv::ocl::setUseOpenCL(false);
  {
    const cv::UMat src = frame.getUMat(cv::ACCESS_READ).clone();
    cv::UMat dst(src.size(), src.type());
    Render_core(src, dst, &record);
    out.cpu = dst.getMat(cv::ACCESS_READ).clone();
  }
  cv::ocl::setUseOpenCL(true);
  {
    const cv::UMat src = frame.getUMat(cv::ACCESS_READ).clone();
    cv::UMat dst(src.size(), src.type());
    Render_core(src, dst, &record);
    expectWrittenOnDevice(dst);
    out.device = dst.getMat(cv::ACCESS_READ).clone();
  }
  return out;
}

cv::Mat stepFrame() {
  cv::Mat m(64, 200, CV_32FC3, cv::Scalar::all(0.2));
  m.colRange(100, 200).setTo(cv::Scalar::all(0.8));
  return m;
}

// Smooth random shapes with fine noise and hard edges, same size as the step frame.
cv::Mat randomFrame() {
  cv::RNG rng(2024);
  cv::Mat coarse(8, 25, CV_32FC3), frame, noise(64, 200, CV_32FC3);
  rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::resize(coarse, frame, cv::Size(200, 64), 0, 0, cv::INTER_CUBIC);
  rng.fill(noise, cv::RNG::UNIFORM, -0.05, 0.05);
  frame += noise;
  frame(cv::Rect(120, 10, 40, 30)) += cv::Scalar::all(0.3);
  return frame;
}

double maxAbsDiff(const cv::Mat &a, const cv::Mat &b) { return cv::norm(a, b, cv::NORM_INF); }

// Blurs agree to about 5e-7 per pass; the only larger differences come from
// pixels whose edge response sits within float rounding of the cut, where
// the hard mask may flip. Each flip moves the soft mask by at most the peak
// of the mask blur (about 1.2e-3 for the Auto width 23 at values in 0..1).
// So: the hard masks may differ only at such pixels, at most a handful of
// them; the outputs must agree to 1e-4, loosened by 2e-3 per flipped pixel.
void expectAgreement(const cv::Mat &frame, VelmarkParam &record, const char *name) {
  SCOPED_TRACE(name);
  const double smoothness = record.Smoothness->value;
  const int mode = record.EdgeDetectMode->value;

  record.EdgeDetectMode->value = kEdgeModeOff;
  const Outputs separation = renderBoth(frame, record);
  EXPECT_LT(maxAbsDiff(separation.cpu, separation.device), 1e-5) << "frequency separation";

  // The hard mask as the Auto mode builds it: no border blur, mask view.
  record.EdgeDetectMode->value = kEdgeModeManual;
  record.edgeWidth->value = smoothness * 1.5;
  record.threshold->value = 4.0;
  record.borderBlur->value = 0.0;
  record.showMask->value = true;
  const Outputs hard = renderBoth(frame, record);
  cv::Mat flipped;
  cv::compare(hard.cpu, hard.device, flipped, cv::CMP_NE);
  cv::Mat flippedAny;
  cv::extractChannel(flipped, flippedAny, 0);
  const int flips = cv::countNonZero(flippedAny);
  EXPECT_LE(flips, 4) << "hard mask pixels that differ";
  if (flips > 0) {
    // Each flip must sit at the cut.
    cv::ocl::setUseOpenCL(false);
    const cv::UMat src = frame.getUMat(cv::ACCESS_READ).clone();
    cv::UMat ref(src.size(), src.type()), wide(src.size(), src.type()), scratch(src.size(), src.type());
    GaussBlurU(src, ref, scratch, 3.0);
    GaussBlurU(src, wide, scratch, smoothness * 1.5);
    cv::Mat response, channelMax;
    cv::absdiff(ref.getMat(cv::ACCESS_READ), wide.getMat(cv::ACCESS_READ), response);
    cv::reduce(response.reshape(1, static_cast<int>(response.total())), channelMax, 1, cv::REDUCE_MAX);
    channelMax = channelMax.reshape(1, frame.rows);
    std::vector<cv::Point> where;
    cv::findNonZero(flippedAny, where);
    for (const cv::Point &p : where) EXPECT_NEAR(channelMax.at<float>(p), 0.04, 1e-5) << "flip at " << p;
    cv::ocl::setUseOpenCL(true);
  }

  record.EdgeDetectMode->value = mode;
  record.borderBlur->value = 25.0;
  const double tolerance = 1e-4 + 2e-3 * flips;
  const Outputs maskView = renderBoth(frame, record);
  EXPECT_LT(maxAbsDiff(maskView.cpu, maskView.device), tolerance) << "mask view";
  record.showMask->value = false;
  const Outputs output = renderBoth(frame, record);
  EXPECT_LT(maxAbsDiff(output.cpu, output.device), tolerance) << "output";
}

TEST_F(OpenCl, WorkedExampleMatchesCpu) {
  expectAgreement(stepFrame(), record, "step frame");

  // And the device output itself carries the known values.
  const Outputs out = renderBoth(stepFrame(), record);
  EXPECT_NEAR(out.device.at<cv::Vec3f>(10, 95)[0], 0.2002, 0.5e-4);
  EXPECT_NEAR(out.device.at<cv::Vec3f>(10, 120)[2], 0.7939, 0.5e-4);
}

TEST_F(OpenCl, RandomFrameMatchesCpu) { expectAgreement(randomFrame(), record, "random frame"); }

TEST_F(OpenCl, AuxiliaryOperationsMatchCpu) {
  const cv::Mat frame = randomFrame();
  cv::Mat frame8, other8, alpha8;
  frame.convertTo(frame8, CV_8U, 255.0);
  cv::flip(frame8, other8, 1);
  cv::extractChannel(other8, alpha8, 1);

  struct Op {
    const char *name;
    std::vector<cv::Mat> inputs;
    double tolerance;
  };
  // median 8-bit is exact; float through 8 bits may round a level apart.
  const std::vector<Op> ops = {
      {"median 8-bit", {frame8}, 0.0},
      {"median float", {frame}, 1.0 / 255.0 * 1.6},
      {"dilate", {frame}, 0.0},
      {"keyer 8-bit", {frame8, other8}, 1.0},
      {"blend 8-bit", {frame8, other8, alpha8}, 1.0},
  };
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    cv::Mat results[2];
    for (int device = 0; device < 2; ++device) {
      cv::ocl::setUseOpenCL(device == 1);
      std::vector<cv::UMat> in;
      for (const cv::Mat &m : op.inputs) in.push_back(m.getUMat(cv::ACCESS_READ).clone());
      cv::UMat out(in[0].size(), in[0].type());
      const std::string name = op.name;
      if (name.rfind("median", 0) == 0) MedianBlurFixU(in[0], out, 5);
      if (name == "dilate") dilateU(in[0], out, 4.0);
      if (name == "keyer 8-bit") differenceKeyerU(in[0], in[1], &out, 4.0, 0.05);
      if (name == "blend 8-bit") alphaBlendU(in[0], in[1], in[2], out);
      if (device == 1) expectWrittenOnDevice(out);
      results[device] = out.getMat(cv::ACCESS_READ).clone();
    }
    ASSERT_EQ(results[0].type(), results[1].type());
    EXPECT_LE(maxAbsDiff(results[0], results[1]), op.tolerance);
  }
}

}  // namespace

// pocl as the OpenCL device without POCL_MAX_WORK_GROUP_SIZE: its work
// groups of 4096 items hold a wide box's rows in one thread's stack, which a
// wide blur on a wide frame overflows. Such a render must still come back
// whole, and close to the CPU road's frame; with the tests' setting (256) the
// same render goes through OpenCL, and so does one whose boxes just fit. Each
// render runs in a fresh process: OpenCV picks its device, and pocl reads its
// settings and starts its threads, once per process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "opencl_environment.h"
#include "standin.h"
#include "test_pixels.h"

namespace {

struct PoclCase {
  const char *name;
  const char *device;         // OPENCV_OPENCL_DEVICE
  const char *workGroupSize;  // POCL_MAX_WORK_GROUP_SIZE; nullptr: unset
  const char *poclDevices;    // POCL_DEVICES; nullptr: unset
  std::size_t threadStack;    // non-zero: the process's default thread stack (pocl's workers take it)
  std::size_t renderStack;    // non-zero: the render runs on a thread with this stack
  int width, height;
  double smoothness;
  bool throughOpenCl;
};

// OpenCL and the CPU agree to about 1e-6; a pixel whose edge response sits
// at the threshold may flip the mask and move its neighbours by about 1e-3.
constexpr double kClose = 2e-3;
constexpr std::size_t kTwoMiB = std::size_t{2} << 20;
constexpr std::size_t kEightMiB = std::size_t{8} << 20;

// The host's pixels as a matrix (float RGBA).
cv::Mat pixelsOf(standin::HostImage &image) {
  return cv::Mat(image.height(), image.width(), CV_32FC4, image.data(), image.rowBytes());
}

// Smooth shapes with grain; alpha opaque.
void fillPattern(standin::HostImage &image) {
  cv::Mat pixels = pixelsOf(image);
  for (int y = 0; y < pixels.rows; ++y)
    for (int x = 0; x < pixels.cols; ++x) {
      cv::Vec4f &p = pixels.at<cv::Vec4f>(y, x);
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<float>(0.5 + 0.3 * std::sin(x * 0.011 + c) * std::cos(y * 0.017) + 0.05 * noise(x, y, c));
      p[3] = 1.0f;
    }
}

// In "Auto" the edge mask's boxes are 1.5 times as tall as the smoothing's:
// up to 79 rows at "Smoothness" 52, 91 at 60.
cv::Mat render(standin::Instance &fx, double smoothness, bool openCl, const std::function<OfxStatus()> &run) {
  fx.param("Smoothness").setValue(smoothness);
  fx.param("openclMode").setValue(openCl ? 1.0 : 0.0);
  if (run() != kOfxStatOK) return cv::Mat();
  return pixelsOf(*fx.clip("Output").image()).clone();
}

standin::ImageLayout layoutOf(const PoclCase &c) {
  standin::ImageLayout layout;
  layout.bounds = {0, 0, c.width, c.height};
  return layout;
}

void setOrUnset(const char *name, const char *value) {
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
}

// Runs `work` on a new thread with a stack of `bytes`, as a host's render thread.
void runOnThread(std::size_t bytes, const std::function<void()> &work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto call = [](void *w) -> void * {
    (*static_cast<const std::function<void()> *>(w))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, call, const_cast<std::function<void()> *>(&work)) != 0) _exit(3);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// In a fresh process: the case's environment, before anything starts OpenCL
// (this program's own settings dropped), then one render with "GPU(OpenCL)"
// on, its pixels written to `picture`.
[[noreturn]] void renderWithOpenClOn(const PoclCase &c, const std::string &picture) {
  setOrUnset("OPENCV_OPENCL_DEVICE", c.device);
  setOrUnset("POCL_MAX_WORK_GROUP_SIZE", c.workGroupSize);
  setOrUnset("POCL_DEVICES", c.poclDevices);
  if (c.threadStack != 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, c.threadStack);
    if (pthread_setattr_default_np(&attr) != 0) _exit(4);
    pthread_attr_destroy(&attr);
  }
  standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  fillPattern(s.instance->clip("Source").setImage(layoutOf(c)));
  s.instance->clip("Output").setImage(layoutOf(c));
  const cv::Mat rendered = render(*s.instance, c.smoothness, true, [&] {
    OfxStatus status = kOfxStatFailed;
    if (c.renderStack == 0)
      status = s.instance->render(0.0);
    else
      runOnThread(c.renderStack, [&] { status = s.instance->render(0.0); });
    return status;
  });
  if (rendered.empty()) _exit(2);
  std::ofstream(picture, std::ios::binary)
      .write(reinterpret_cast<const char *>(rendered.data), rendered.total() * rendered.elemSize());
  _exit(0);
}

cv::Mat readPicture(const std::string &path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  cv::Mat picture(height, width, CV_32FC4);
  if (bytes.size() != picture.total() * picture.elemSize()) return cv::Mat();
  std::copy(bytes.begin(), bytes.end(), picture.ptr<char>());
  return picture;
}

class PoclWorkGroups : public ::testing::TestWithParam<PoclCase> {};

TEST_P(PoclWorkGroups, WideBlurOnAWideFrameRendersCloseToTheCpuRoad) {
  const PoclCase &c = GetParam();
  const std::string picture = ::testing::TempDir() + "vq_pocl_" + c.name + ".bin";
  std::remove(picture.c_str());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(renderWithOpenClOn(c, picture), ::testing::ExitedWithCode(0), "");
  const cv::Mat openCl = readPicture(picture, c.width, c.height);
  std::remove(picture.c_str());
  ASSERT_FALSE(openCl.empty()) << "no picture from the render with OpenCL on";

  standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  fillPattern(s.instance->clip("Source").setImage(layoutOf(c)));
  s.instance->clip("Output").setImage(layoutOf(c));
  const cv::Mat cpu = render(*s.instance, c.smoothness, false, [&] { return s.instance->render(0.0); });
  ASSERT_FALSE(cpu.empty());
  const double difference = cv::norm(openCl, cpu, cv::NORM_INF);
  EXPECT_LE(difference, kClose);
  if (c.throughOpenCl) {
    EXPECT_GT(difference, 0.0) << "the render did not go through OpenCL";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PoclWorkGroups,
    ::testing::Values(
        PoclCase{"CpuDeviceWithoutTheSetting", ":CPU:", nullptr, nullptr, 0, 0, 2880, 1620, 60, false},
        PoclCase{"EmptyDeviceWithoutTheSetting", "", nullptr, nullptr, 0, 0, 2880, 1620, 60, false},
        PoclCase{"CpuDeviceAtTheTestsSetting", ":CPU:", "256", nullptr, 0, 0, 2880, 1620, 60, true},
        // 4096-item groups of 79 rows fit in 8 MiB stacks (81 rows do not).
        PoclCase{"JustWithinEightMiBStacks", ":CPU:", nullptr, nullptr, kEightMiB, 0, 2880, 1620, 52, true},
        // As under `ulimit -s unlimited`: 2 MiB stacks, and 2048-item groups on a 1200-wide frame.
        PoclCase{"SmallThreadStacks", ":CPU:", nullptr, nullptr, kTwoMiB, 0, 1200, 400, 60, false},
        // pocl's basic device runs work groups on the render's own thread.
        PoclCase{"BasicDeviceOnASmallRenderThread", ":CPU:", nullptr, "basic", 0, kTwoMiB, 1200, 400, 60, false}),
    [](const ::testing::TestParamInfo<PoclCase> &info) { return info.param.name; });

}  // namespace

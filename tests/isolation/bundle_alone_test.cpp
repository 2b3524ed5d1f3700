// The bundle in a process that links neither OpenCV nor TBB, as a host that
// uses neither loads it: unloaded and loaded again while the threads OpenCV
// started live on, and loaded after another OpenCV has taken the process's
// global symbol scope. A crash at unload or at exit fails the test too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "opencl_environment.h"
#include "standin.h"

#if defined(__SANITIZE_ADDRESS__)
// pocl's LLVM gives the thread that builds OpenCL kernels an alternate signal
// stack of its own, which AddressSanitizer then fails to unmap as its own when
// that thread ends.
extern "C" const char *__asan_default_options() { return "use_sigaltstack=0"; }
#endif

namespace {

// Whether a file whose path contains `path` is mapped into this process.
bool mapped(const std::string &path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

// Taken before any test loads the bundle.
const bool kTbbBeforeTheBundle = mapped("/libtbb.so");

// A whole host session, from loading the bundle to unloading it, around one
// render of a frame of several bands (so that OpenCV's workers take part).
std::vector<unsigned char> renderInOwnSession(bool openCl) {
  standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 512, 384};
  s.instance->clip("Source").setImage(layout).fill(
      [](int x, int y, int c) { return ((x * 7 + y * 13 + c * 29) % 101) / 100.0; });
  s.instance->clip("Output").setImage(layout);
  s.instance->param("openclMode").setValue(openCl ? 1.0 : 0.0);
  EXPECT_EQ(s.instance->render(0.0), kOfxStatOK);
  return s.instance->clip("Output").image()->buffer();
}

class BundleAlone : public ::testing::TestWithParam<bool> {};

TEST_P(BundleAlone, UnloadsAndLoadsAgainWhileOpenCvThreadsLiveOn) {
  ASSERT_FALSE(kTbbBeforeTheBundle) << "this program brings TBB itself: the bundle's unload would not be tested";
  // The first session on a host thread that ends only after the unload.
  std::vector<unsigned char> first;
  std::thread([&] { first = renderInOwnSession(GetParam()); }).join();
  for (int again = 0; again < 3; ++again) {
    ASSERT_FALSE(mapped(VQ_MODULE_PATH)) << "the module stayed loaded";
    EXPECT_TRUE(renderInOwnSession(GetParam()) == first) << "load " << again + 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, BundleAlone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "OpenCl" : "Cpu"; });

TEST(ForeignOpenCv, LoadedFirstDoesNotTakeTheBundlesCalls) {
  if (!VQ_BUNDLED_OPENCV) GTEST_SKIP() << "this build's bundle links the shared OpenCV (VQ_BUNDLE_OPENCV off)";
  const std::vector<unsigned char> alone = renderInOwnSession(false);

  ASSERT_NE(dlopen(VQ_IMPOSTOR_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  // cv::blur(InputArray, OutputArray, Size, Point, int): the impostor's is
  // the one every global lookup now finds.
  void *blur = dlsym(RTLD_DEFAULT, "_ZN2cv4blurERKNS_11_InputArrayERKNS_12_OutputArrayENS_5Size_IiEENS_6Point_IiEEi");
  Dl_info found{};
  ASSERT_NE(dladdr(blur, &found), 0);
  ASSERT_STREQ(found.dli_fname, VQ_IMPOSTOR_PATH);

  ASSERT_FALSE(mapped(VQ_MODULE_PATH));
  EXPECT_TRUE(renderInOwnSession(false) == alone);
}

}  // namespace

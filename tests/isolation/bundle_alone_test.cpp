// The bundle in a process that links neither OpenCV nor TBB, as a host that
// uses neither loads it: unloaded and loaded again while the threads OpenCV
// started live on, and loaded after another OpenCV, or an older TBB, has
// taken the process's global symbol scope. A crash at unload or at exit
// fails the test too.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "opencl_environment.h"
#include "standin.h"

#if defined(__SANITIZE_ADDRESS__)
// pocl's LLVM gives the thread that builds OpenCL kernels an alternate signal
// stack of its own, which AddressSanitizer then fails to unmap as its own when
// that thread ends.
// The child that preloads failing_threads.cpp puts it before the sanitizer's
// runtime, which is then found second.
extern "C" const char *__asan_default_options() { return "use_sigaltstack=0:verify_asan_link_order=0"; }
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

// Anonymous memory resident in this process, in bytes, once the C library has
// handed back what it holds free (so that only memory in use counts).
long long residentAnonBytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8)) * 1024;
  return -1;
}

// A whole host session, from loading the bundle to unloading it, around one
// render of a frame of several bands (so that OpenCV's workers take part).
standin::ImageLayout severalBands() {
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 512, 384};
  return layout;
}

void fillSource(standin::Instance &instance, const standin::ImageLayout &layout) {
  instance.clip("Source").setImage(layout).fill(
      [](int x, int y, int c) { return ((x * 7 + y * 13 + c * 29) % 101) / 100.0; });
}

std::vector<unsigned char> renderInOwnSession(bool openCl, const standin::ImageLayout &layout = severalBands()) {
  standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  fillSource(*s.instance, layout);
  s.instance->clip("Output").setImage(layout);
  s.instance->param("openclMode").setValue(openCl ? 1.0 : 0.0);
  EXPECT_EQ(s.instance->render(0.0), kOfxStatOK);
  return s.instance->clip("Output").image()->buffer();
}

std::string roadName(const ::testing::TestParamInfo<bool> &info) { return info.param ? "OpenCl" : "Cpu"; }

class BundleAlone : public ::testing::TestWithParam<bool> {};

// Once it has made OpenCV's OpenCL state the module stays mapped, so that a
// reload reuses that state instead of leaving it behind; on the CPU it unloads.
TEST_P(BundleAlone, UnloadsAndLoadsAgainWhileOpenCvThreadsLiveOn) {
  ASSERT_FALSE(kTbbBeforeTheBundle) << "this program brings TBB itself: the bundle's unload would not be tested";
  const bool openCl = GetParam();
  // The first session on a host thread that ends only after the unload.
  std::vector<unsigned char> first;
  std::thread([&] { first = renderInOwnSession(openCl); }).join();
  const long long afterFirst = residentAnonBytes();
  for (int again = 0; again < 4; ++again) {
    EXPECT_EQ(mapped(VQ_MODULE_PATH), openCl) << (openCl ? "the module was unloaded" : "the module stayed loaded");
    EXPECT_TRUE(renderInOwnSession(openCl) == first) << "load " << again + 2;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Without the module kept, each OpenCL cycle leaves about 4 MB behind here,
  // 16 MB in four; the C library's arenas settle within about 4 MB on either
  // road. (The sanitizers' allocators keep freed memory in quarantine.)
  EXPECT_LT(residentAnonBytes() - afterFirst, 8ll << 20) << "four more cycles left memory behind";
#endif
}

// A reload of the module kept loaded starts afresh: the old host's record is
// forgotten, so describing before setHost answers as on a first load, even
// while the old host lives on and would still answer through a kept pointer.
TEST(BundleKeptLoaded, ForgetsTheOldHostWhenLoadedAgain) {
  standin::Host oldHost;
  {
    standin::Plugin plugin(oldHost, VQ_BUNDLE_PATH);
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);
    ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
    ASSERT_EQ(instance->create(), kOfxStatOK);
    standin::ImageLayout layout;
    instance->clip("Source").setImage(layout).fill([](int, int, int) { return 0.5; });
    instance->clip("Output").setImage(layout);
    instance->param("openclMode").setValue(1.0);
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
  }
  ASSERT_TRUE(mapped(VQ_MODULE_PATH));
  standin::Module module(VQ_BUNDLE_PATH);
  ASSERT_EQ(module.numberOfPlugins(), 1);
  OfxPlugin *record = module.plugin(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mainEntry(kOfxActionDescribe, nullptr, nullptr, nullptr), kOfxStatErrMissingHostFeature);
}

// A host that reloads in place: the unload action without dlclose, then load,
// describe and a new instance on the same mapping, and a rescan of the binary
// (as when the host opens the file again) before the render. Hosts differ in
// whether they hand their record again and where they rescan; no order may
// take the live instance's host away.
struct InPlaceReload {
  const char *name;
  bool setHostAgain;
  bool rescanBeforeLoad;
};

void rescan(standin::Plugin &plugin) {
  ASSERT_EQ(plugin.module()->numberOfPlugins(), 1);
  ASSERT_EQ(plugin.module()->plugin(0), plugin.record());
}

TEST_P(BundleAlone, ReloadedInPlaceRendersThroughARescan) {
  const bool openCl = GetParam();
  const standin::ImageLayout layout = severalBands();
  for (const InPlaceReload &order : {InPlaceReload{"setHost, load", true, false},
                                     InPlaceReload{"load without setHost", false, false},
                                     InPlaceReload{"setHost, rescan, load", true, true}}) {
    SCOPED_TRACE(order.name);
    standin::Host host;
    standin::Plugin plugin(host, VQ_BUNDLE_PATH);
    std::vector<unsigned char> first;
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      if (cycle > 0) {
        ASSERT_EQ(plugin.action(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
        if (order.setHostAgain) plugin.record()->setHost(host.record());
        if (order.rescanBeforeLoad) rescan(plugin);
      }
      ASSERT_EQ(plugin.load(), kOfxStatOK);
      ASSERT_EQ(plugin.describe(), kOfxStatOK);
      ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
      auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
      ASSERT_EQ(instance->create(), kOfxStatOK);
      rescan(plugin);
      fillSource(*instance, layout);
      instance->clip("Output").setImage(layout);
      instance->param("openclMode").setValue(openCl ? 1.0 : 0.0);
      EXPECT_EQ(instance->clipPreferences().status, kOfxStatOK);
      ASSERT_EQ(instance->render(0.0), kOfxStatOK);
      const std::vector<unsigned char> frame = instance->clip("Output").image()->buffer();
      if (cycle == 0) first = frame;
      EXPECT_TRUE(frame == first) << "not the frame of the first cycle";
      ASSERT_EQ(instance->destroy(), kOfxStatOK);
    }
    EXPECT_TRUE(host.errors().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, BundleAlone, ::testing::Values(false, true), roadName);

std::vector<unsigned char> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// In a child process: exit status 5 when the file cannot be written whole.
void writeFile(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) _exit(5);
  std::fclose(out);
}

// In a fresh process: an older TBB (its libtbb.so.2 defines the same
// unversioned TBB_runtime_version) loaded globally before the bundle, as
// editing hosts do; one load, render and unload, the picture written to
// `picture`, then exit through the process's normal clean-up.
[[noreturn]] void renderAfterAnOlderTbb(bool openCl, const std::string &picture) {
  if (mapped("/libtbb.so.12")) _exit(2);
  if (dlopen(VQ_OLDER_TBB_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) _exit(3);
  Dl_info found{};
  if (dladdr(dlsym(RTLD_DEFAULT, "TBB_runtime_version"), &found) == 0 ||
      std::string(found.dli_fname) != VQ_OLDER_TBB_PATH)
    _exit(4);
  writeFile(picture, renderInOwnSession(openCl));
  std::exit(0);
}

class OlderTbb : public ::testing::TestWithParam<bool> {};

TEST_P(OlderTbb, InTheHostDoesNotTakeTheBundlesTbbAway) {
  const std::string picture = ::testing::TempDir() + "vq_older_tbb_" + roadName({GetParam(), 0}) + ".bin";
  std::remove(picture.c_str());
  // A fresh process: this one may hold the bundle's TBB already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(renderAfterAnOlderTbb(GetParam(), picture), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(readFile(picture) == renderInOwnSession(GetParam())) << "not the picture rendered without it";
  std::remove(picture.c_str());
}

INSTANTIATE_TEST_SUITE_P(Roads, OlderTbb, ::testing::Values(false, true), roadName);

int threadsInThisProcess() {
  int threads = 0;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *task = readdir(tasks))
      if (task->d_name[0] != '.') ++threads;
    closedir(tasks);
  }
  return threads;
}

// In a fresh process with failing_threads.cpp preloaded: the first render
// starts OpenCV's workers while no thread can be created, then one more
// render once threads can be created again. Each render's picture is
// written to `picture` and `picture`.2; the exit status says what went wrong.
[[noreturn]] void renderWhileNoThreadStarts(const standin::ImageLayout &layout, const std::string &picture) {
  const auto failThreads = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "vqFailThreads"));
  const auto refusedThreads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "vqRefusedThreads"));
  if (failThreads == nullptr || refusedThreads == nullptr) _exit(2);
  // Workers started before would leave nothing to fail.
  if (threadsInThisProcess() != 1) _exit(3);
  standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  fillSource(*s.instance, layout);
  s.instance->clip("Output").setImage(layout);
  failThreads(1);
  if (OfxStatus status = s.instance->render(0.0); status != kOfxStatOK) _exit(10 + status);
  if (refusedThreads() == 0) _exit(4);
  writeFile(picture, s.instance->clip("Output").image()->buffer());
  failThreads(0);
  s.instance->clip("Output").setImage(layout);
  if (OfxStatus status = s.instance->render(0.0); status != kOfxStatOK) _exit(30 + status);
  writeFile(picture + ".2", s.instance->clip("Output").image()->buffer());
  if (!s.host.errors().empty()) _exit(6);
  std::exit(0);
}

struct FrameCase {
  const char *name;
  const char *depth;
  const char *components;
};
void PrintTo(const FrameCase &frame, std::ostream *os) { *os << frame.name; }

class WorkerThreads : public ::testing::TestWithParam<FrameCase> {};

// Bands of frames large enough to go parallel: the frame comes out whole on
// the calling thread, the same as with workers.
TEST_P(WorkerThreads, ThatCannotStartLeaveTheFrameWholeOnTheCallingThread) {
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 640, 1080};
  layout.depth = GetParam().depth;
  layout.components = GetParam().components;
  const std::string picture = ::testing::TempDir() + "vq_no_threads_" + GetParam().name + ".bin";
  std::remove(picture.c_str());
  std::remove((picture + ".2").c_str());
  const char *asked = std::getenv("LD_PRELOAD");
  const std::string before = asked != nullptr ? asked : "";
  setenv("LD_PRELOAD", before.empty() ? VQ_FAILING_THREADS_PATH : (std::string(VQ_FAILING_THREADS_PATH) + ":" + before).c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(renderWhileNoThreadStarts(layout, picture), ::testing::ExitedWithCode(0), "");
  if (asked != nullptr)
    setenv("LD_PRELOAD", before.c_str(), 1);
  else
    unsetenv("LD_PRELOAD");
  const std::vector<unsigned char> expected = renderInOwnSession(false, layout);
  EXPECT_TRUE(readFile(picture) == expected) << "the frame rendered without workers differs";
  EXPECT_TRUE(readFile(picture + ".2") == expected) << "the next render differs";
  std::remove(picture.c_str());
  std::remove((picture + ".2").c_str());
}

INSTANTIATE_TEST_SUITE_P(Frames, WorkerThreads,
                         ::testing::Values(FrameCase{"FloatRgba", kOfxBitDepthFloat, kOfxImageComponentRGBA},
                                           FrameCase{"ByteRgba", kOfxBitDepthByte, kOfxImageComponentRGBA},
                                           FrameCase{"ByteAlpha", kOfxBitDepthByte, kOfxImageComponentAlpha}),
                         [](const ::testing::TestParamInfo<FrameCase> &info) { return info.param.name; });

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

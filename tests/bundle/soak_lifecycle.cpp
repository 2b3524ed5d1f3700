// A thousand create-render-destroy cycles on small frames (hosts that create
// a fresh instance for every frame do exactly this): resident memory must
// level off after a warm-up. Also the one short whole lifecycle that the
// valgrind script runs.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "standin.h"

#if defined(__SANITIZE_ADDRESS__)
#define VQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_UNDER_ASAN 1
#endif
#endif

namespace {

// Resident set size in kB, from /proc/self/status.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// Create, fill, render and destroy one instance; the frame changes with n.
void cycle(standin::Plugin &plugin, int n) {
  auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
  ASSERT_EQ(instance->create(), kOfxStatOK);
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 64, 48};
  layout.depth = n % 2 == 0 ? kOfxBitDepthFloat : kOfxBitDepthByte;
  const double top = n % 2 == 0 ? 1.0 : 255.0;
  instance->clip("Source").setImage(layout).fill(
      [&](int x, int y, int c) { return top * (((x + n) * 5 + y * 3 + c) % 17) / 16.0; });
  instance->clip("Output").setImage(layout);
  instance->param("Smoothness").setValue(5.0 + n % 20);
  instance->param("EdgeDetectMode").setValue(n % 3);
  ASSERT_EQ(instance->render(n), kOfxStatOK);
  ASSERT_EQ(instance->destroy(), kOfxStatOK);
}

TEST(Soak, ResidentMemoryLevelsOffOverAThousandInstanceLifecycles) {
  constexpr int kWarmUp = 200;
  constexpr int kCycles = 1000;
  constexpr long kGrowthBoundKb = 2048;

  standin::Host host;
  host.log().setEnabled(false);  // the log would grow by itself
  standin::Plugin plugin(host, VQ_BUNDLE_PATH);
  ASSERT_EQ(plugin.load(), kOfxStatOK);
  ASSERT_EQ(plugin.describe(), kOfxStatOK);
  ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);

  long afterWarmUp = 0;
  for (int n = 0; n < kCycles; ++n) {
    ASSERT_NO_FATAL_FAILURE(cycle(plugin, n));
    if (n + 1 == kWarmUp) afterWarmUp = residentKb();
  }
  const long growth = residentKb() - afterWarmUp;
  EXPECT_TRUE(host.errors().empty());
  RecordProperty("rss_growth_kb", std::to_string(growth));
  std::printf("resident memory after %d cycles: %ld kB; growth over the last %d: %ld kB\n", kWarmUp, afterWarmUp,
              kCycles - kWarmUp, growth);
#ifndef VQ_UNDER_ASAN
  EXPECT_LT(growth, kGrowthBoundKb);
#endif  // AddressSanitizer holds freed memory in quarantine; its leak check covers this build.
}

TEST(Lifecycle, LoadDescribeCreateRenderDestroyUnload) {
  standin::Host host;
  {
    standin::Plugin plugin(host, VQ_BUNDLE_PATH);
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);
    ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    ASSERT_NO_FATAL_FAILURE(cycle(plugin, 0));
    ASSERT_NO_FATAL_FAILURE(cycle(plugin, 1));
    ASSERT_EQ(plugin.unload(), kOfxStatOK);
  }
  EXPECT_TRUE(host.errors().empty());
}

}  // namespace

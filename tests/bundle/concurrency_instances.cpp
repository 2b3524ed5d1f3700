// Several instances of the built bundle rendered at once, one thread each,
// as a host does under the default instance-safe threading: every output
// must equal the same render done alone. Run under the thread sanitizer in
// CI, where it also shows any state the instances share without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"
#include "test_pixels.h"

#if defined(__SANITIZE_THREAD__)
#define VQ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQ_UNDER_TSAN 1
#endif
#endif
#ifdef VQ_UNDER_TSAN
#include <opencv2/core/utility.hpp>
#endif

namespace {

// One instance's own frame and parameter values.
struct Job {
  standin::ImageLayout layout;
  double time;
  double smoothness;
  double texture;
  double transparency;
  int edgeMode;
  bool showMask;
  double edgeWidth;
};

Job jobFor(int i) {
  static const char *const kDepths[] = {kOfxBitDepthFloat, kOfxBitDepthByte, kOfxBitDepthShort};
  Job job;
  job.layout.bounds = {i * 3, -i, i * 3 + 40 + 4 * i, 28};  // a size of its own
  job.layout.depth = kDepths[i % 3];
  job.layout.topDown = i % 2 == 1;
  job.layout.rowPadding = (i % 4) * 16;
  job.time = i;
  job.smoothness = 6.0 + 5.0 * i;
  job.texture = 1.0 + i;
  job.transparency = 10.0 * i;
  job.edgeMode = i % 3;  // Auto, Manual, Off
  job.showMask = i % 4 == 3;
  job.edgeWidth = 8.0 + 3.0 * i;
  return job;
}

class ConcurrentInstances : public ::testing::Test {
 protected:
  ConcurrentInstances() : plugin(host, VQ_BUNDLE_PATH) {
#ifdef VQ_UNDER_TSAN
    // OpenCV's worker pool (TBB) is not instrumented, so the sanitizer cannot
    // see it hand work over and flags every parallel loop. With one OpenCV
    // thread, what is left to check is what the host's threads share.
    cv::setNumThreads(1);
#endif
    host.log().setEnabled(false);
    EXPECT_EQ(plugin.load(), kOfxStatOK);
    EXPECT_EQ(plugin.describe(), kOfxStatOK);
    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  }

  std::unique_ptr<standin::Instance> instanceFor(const Job &job, int i) {
    auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
    EXPECT_EQ(instance->create(), kOfxStatOK);
    // fill takes codes for integer depths.
    const std::string &depth = job.layout.depth;
    const double top = codeMax(depth);
    instance->clip("Source").setImage(job.layout).fill([i, top](int x, int y, int c) {
      return top * (((x * (7 + i) + y * 13 + c * 29 + i * 31) % 101) / 100.0);
    });
    instance->clip("Output").setImage(job.layout);
    // Smoothness is animated, so each instance's frame time matters.
    instance->param("Smoothness").setKey(0.0, job.smoothness);
    instance->param("Smoothness").setKey(20.0, job.smoothness + 10.0);
    instance->param("Texture").setValue(job.texture);
    instance->param("TextureTransparency").setValue(job.transparency);
    instance->param("EdgeDetectMode").setValue(job.edgeMode);
    instance->param("showMask").setValue(job.showMask ? 1.0 : 0.0);
    instance->param("edgeWidth").setValue(job.edgeWidth);
    return instance;
  }

  standin::Host host;
  standin::Plugin plugin;
};

std::vector<unsigned char> outputBytes(standin::Instance &instance) {
  return instance.clip("Output").image()->buffer();
}

TEST_F(ConcurrentInstances, EachOutputEqualsItsRenderAlone) {
  for (int count : {2, 8}) {
    SCOPED_TRACE(std::to_string(count) + " instances");
    std::vector<Job> jobs;
    std::vector<std::unique_ptr<standin::Instance>> instances;
    for (int i = 0; i < count; ++i) {
      jobs.push_back(jobFor(i));
      instances.push_back(instanceFor(jobs.back(), i));
    }

    std::vector<std::vector<unsigned char>> alone;
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(instances[i]->render(jobs[i].time), kOfxStatOK);
      alone.push_back(outputBytes(*instances[i]));
    }

    for (int round = 0; round < 3; ++round) {
      for (auto &instance : instances) instance->clip("Output").image()->fillBytes(0xCD);
      std::atomic<int> waiting{count};
      std::vector<OfxStatus> statuses(count, kOfxStatFailed);
      std::vector<std::thread> threads;
      for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
          // Start together, so that the renders overlap.
          waiting.fetch_sub(1);
          while (waiting.load() > 0) std::this_thread::yield();
          statuses[i] = instances[i]->render(jobs[i].time);
        });
      for (std::thread &t : threads) t.join();

      for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i) + ", round " + std::to_string(round));
        EXPECT_EQ(statuses[i], kOfxStatOK);
        EXPECT_EQ(instances[i]->clip("Output").image()->guardReport(), "");
        EXPECT_TRUE(outputBytes(*instances[i]) == alone[i]) << "differs from the render alone";
      }
    }
    for (auto &instance : instances) EXPECT_EQ(instance->destroy(), kOfxStatOK);
  }
  EXPECT_TRUE(host.errors().empty());
}

}  // namespace

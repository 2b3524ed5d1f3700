// Frame-sized matrices in memory of their own: mapped on huge-page
// boundaries, advised for huge pages, unmapped with the matrix; renders that
// use it give the same frames as with OpenCV's allocator and leave nothing
// mapped; a mapping that fails fails the render with a memory status.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include "actions.h"
#include "frame_bands.h"
#include "frame_memory.h"
#include "standin.h"
#include "test_pixels.h"
#include "velmark_param.h"

namespace {

// 2 << 20 = 2,097,152 bytes, one 2 MiB huge page.
constexpr std::uintptr_t kHugePage = 2u << 20;

// The kernel's flags for the mapping that holds `address`; "" when none does.
std::string vmFlagsAt(const void *address) {
  // smaps lists each mapping as a header line "start-end perms …", followed by key lines; the
  // VmFlags line closes each block.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    // Only a header parses as hex-dash-hex and has its first colon after the first space, in the
    // device field. Key lines such as "VmFlags:" have their colon before any space.
    if (range >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // The flags keep their leading space and gain a trailing one, so every flag, the last
      // included, can be found as " xx ".
      return line.substr(8) + " ";
    }
  }
  return "";
}

// The file exists only where the kernel offers transparent huge pages.
bool kernelHasHugePages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

class FrameMemoryTest : public ::testing::Test {
 protected:
  // OpenCL is turned off, so UMat allocations take the same host-memory route as Mat.
  void SetUp() override { cv::ocl::setUseOpenCL(false); }
  // The frame memory and work settings are global, so they are put back to HugePages and Banded
  // after each test.
  void TearDown() override {
    setFrameMemory(FrameMemory::HugePages);
    setFrameWork(FrameWork::Banded);
  }
};

struct MatrixCase {
  const char *name;
  FrameMemory memory;
  int rows, cols, type;
  // mapped: the matrix is expected in a mapping of its own. advised: that mapping is expected to
  // carry the kernel's "hg" flag.
  bool mapped, advised;
};

class FrameMatrices : public FrameMemoryTest, public ::testing::WithParamInterface<MatrixCase> {
 protected:
  template <class Matrix>
  void check() {
    const MatrixCase &c = GetParam();
    setFrameMemory(c.memory);
    // The counters are compared as differences, so mappings made by earlier tests don't matter.
    // made only grows; live and liveBytes fall again on unmapping.
    const FrameMappings before = frameMappings();
    const unsigned char *data = nullptr;
    {
      Matrix m = newFrameMatrix<Matrix>(c.rows, c.cols, c.type);
      ASSERT_EQ(m.rows, c.rows);
      ASSERT_EQ(m.cols, c.cols);
      ASSERT_EQ(m.type(), c.type);
      ASSERT_TRUE(m.isContinuous());
      // u->data is the buffer for both Mat and UMat.
      data = m.u->data;
      const FrameMappings during = frameMappings();
      EXPECT_EQ(during.made - before.made, c.mapped ? 1 : 0);
      EXPECT_EQ(during.live - before.live, c.mapped ? 1 : 0);
      // A mapped matrix carries an allocator other than OpenCV's default; an unmapped one carries
      // the default.
      EXPECT_EQ(m.u->currAllocator != cv::Mat::getDefaultAllocator(), c.mapped);
      // Unmapped cases end here. The matrix still goes out of scope, but the checks after this
      // block are skipped.
      if (!c.mapped) return;
      const std::size_t bytes = m.total() * m.elemSize();
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHugePage, 0u);
      // Mapped sizes are rounded up to whole huge pages. 1080×1920×12 = 24,883,200 bytes takes 12
      // pages, 25,165,824 bytes.
      EXPECT_GE(during.liveBytes - before.liveBytes, bytes);
      EXPECT_EQ((during.liveBytes - before.liveBytes) % kHugePage, 0u);
      // Written to its last byte: the whole matrix is mapped.
      m.setTo(cv::Scalar::all(1));
      const std::string flags = vmFlagsAt(data);
      ASSERT_NE(flags, "");
      // The same flags at the first and last byte show that one mapping holds the whole matrix.
      EXPECT_EQ(vmFlagsAt(data + bytes - 1), flags);
      // The "hg" flag is checked only where the kernel has huge pages at all.
      if (kernelHasHugePages()) {
        EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.advised) << flags;
      }
    }
    // Once the matrix is gone, its mapping is counted off and its address lies in no mapping.
    EXPECT_EQ(frameMappings().live, before.live);
    EXPECT_EQ(frameMappings().liveBytes, before.liveBytes);
    EXPECT_EQ(vmFlagsAt(data), "") << "still mapped";
  }
};

TEST_P(FrameMatrices, MapTheirOwnMemoryAndGiveItBack) {
  {
    SCOPED_TRACE("cv::Mat");
    check<cv::Mat>();
  }
  SCOPED_TRACE("cv::UMat");
  check<cv::UMat>();
}

// The threshold is one huge page: (2<<20)/4 floats take exactly 2,097,152 bytes and are mapped,
// while one float fewer stays with OpenCV. 1001×777 floats, 3,111,108 bytes, is not a whole number
// of pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameMatrices,
    ::testing::Values(MatrixCase{"HugePages1080p", FrameMemory::HugePages, 1080, 1920, CV_32FC3, true, true},
                      MatrixCase{"HugePagesOddSizeOnePlane", FrameMemory::HugePages, 1001, 777, CV_32FC1, true, true},
                      MatrixCase{"SmallPages1080p", FrameMemory::SmallPages, 1080, 1920, CV_32FC3, true, false},
                      MatrixCase{"OpenCvDefault1080p", FrameMemory::OpenCvDefault, 1080, 1920, CV_32FC3, false, false},
                      MatrixCase{"JustBelowTheThreshold", FrameMemory::HugePages, 1, (2 << 20) / 4 - 1, CV_32FC1,
                                 false, false},
                      MatrixCase{"AtTheThreshold", FrameMemory::HugePages, 1, (2 << 20) / 4, CV_32FC1, true, true}),
    [](const ::testing::TestParamInfo<MatrixCase> &info) { return info.param.name; });

TEST_F(FrameMemoryTest, AFailedMappingFailsTheMatrixNotOnlyOpenCvsFirstAllocator) {
  // Refused makes every mapping fail. The matrix must then throw std::bad_alloc itself, for Mat
  // and UMat alike.
  setFrameMemory(FrameMemory::Refused);
  EXPECT_THROW(newFrameMatrix<cv::Mat>(1080, 1920, CV_32FC3), std::bad_alloc);
  EXPECT_THROW(newFrameMatrix<cv::UMat>(1080, 1920, CV_32FC3), std::bad_alloc);
  // Small ones map nothing.
  EXPECT_NO_THROW(newFrameMatrix<cv::Mat>(16, 16, CV_32FC3));
  EXPECT_NO_THROW(newFrameMatrix<cv::UMat>(16, 16, CV_32FC3));
}

// ---- whole renders through the stand-in host ------------------------------------------

struct RenderCase {
  const char *name;
  const char *depth;
  FrameWork work;
  long mappingsPerRender;  // the render's colour and result, and the banded work matrices
  // values are parameter names and values, set before the render.
  std::vector<std::pair<const char *, double>> values;
};

class FrameMemoryRenders : public FrameMemoryTest, public ::testing::WithParamInterface<RenderCase> {
 protected:
  // 640 x 480: every frame-sized matrix is above the mapping threshold.
  void SetUp() override {
    FrameMemoryTest::SetUp();
    const RenderCase &c = GetParam();
    standin::ImageLayout layout;
    layout.bounds = {0, 0, 640, 480};
    layout.depth = c.depth;
    // Float sources keep the noise as it is. Integer depths scale it by the top code and round it,
    // so every sample is a whole code.
    const double top = codeMax(layout.depth);
    fx().clip("Source").setImage(layout).fill(
        [top](int x, int y, int ch) { return top == 1.0 ? noise(x, y, ch) : std::round(top * noise(x, y, ch)); });
    fx().clip("Output").setImage(layout);
    for (const auto &value : c.values) fx().param(value.first).setValue(value.second);
    // The work mode is global and is put back in TearDown.
    setFrameWork(c.work);
  }

  standin::Instance &fx() { return *session.instance; }
  standin::HostImage &output() { return *fx().clip("Output").image(); }

  std::vector<unsigned char> render(FrameMemory memory) {
    setFrameMemory(memory);
    // 0xCD in every byte makes any byte the render leaves unwritten differ from the reference.
    output().fillBytes(0xCD);
    EXPECT_EQ(fx().render(0.0), kOfxStatOK);
    // The whole buffer is returned, guards included, so a write outside the rows also fails the
    // comparison.
    return output().buffer();
  }

  standin::Session session{&basicPlugin, kOfxImageEffectContextFilter};
};

TEST_P(FrameMemoryRenders, SameFramesAsWithOpenCvsAllocatorAndNothingLeftMapped) {
  // OpenCV's allocator gives the reference frame. HugePages runs twice to show that a second
  // render in the same mode maps as many matrices afresh and still matches.
  const std::vector<unsigned char> expected = render(FrameMemory::OpenCvDefault);
  for (FrameMemory memory : {FrameMemory::HugePages, FrameMemory::SmallPages, FrameMemory::HugePages}) {
    const FrameMappings before = frameMappings();
    EXPECT_TRUE(render(memory) == expected) << "the frame differs";
    const FrameMappings after = frameMappings();
    // Banded work maps more matrices per render than whole-frame work, which maps only the colour
    // and result matrices.
    EXPECT_EQ(after.made - before.made, GetParam().mappingsPerRender);
    EXPECT_EQ(after.live, 0);
    EXPECT_EQ(after.liveBytes, 0u);
  }
}

class FailedMapping : public FrameMemoryRenders {};

// Reuses FrameMemoryRenders' SetUp, with images and parameters set the same way.
TEST_P(FailedMapping, AnswersMemoryAndLeavesTheOutput) {
  setFrameMemory(FrameMemory::Refused);
  output().fillBytes(0xCD);
  // The snapshot follows the fill, so "unchanged" proves the failed render wrote nothing.
  output().snapshot();
  EXPECT_EQ(fx().render(0.0), kOfxStatErrMemory);
  EXPECT_TRUE(output().unchangedSinceSnapshot());
  // Both images the render fetched, source and output, are still released when it fails.
  EXPECT_EQ(session.host.log().count("clipReleaseImage"), 2u);
  EXPECT_TRUE(session.host.errors().empty());
  EXPECT_EQ(frameMappings().live, 0);
}

const auto caseName = [](const ::testing::TestParamInfo<RenderCase> &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameMemoryRenders,
    ::testing::Values(RenderCase{"FloatBanded", kOfxBitDepthFloat, FrameWork::Banded, 5, {}},
                      RenderCase{"FloatWholeFrame", kOfxBitDepthFloat, FrameWork::WholeFrame, 2, {}},
                      RenderCase{"ShortBandedMask", kOfxBitDepthShort, FrameWork::Banded, 5, {{"showMask", 1}}},
                      RenderCase{"ShortWholeFrameMask", kOfxBitDepthShort, FrameWork::WholeFrame, 2, {{"showMask", 1}}},
                      RenderCase{"ByteBandedManual", kOfxBitDepthByte, FrameWork::Banded, 5,
                                 {{"EdgeDetectMode", kEdgeModeManual}, {"threshold", 10}}},
                      RenderCase{"ByteBandedEdgesOff", kOfxBitDepthByte, FrameWork::Banded, 4,
                                 {{"EdgeDetectMode", kEdgeModeOff}}},
                      RenderCase{"FloatSwitchedOff", kOfxBitDepthFloat, FrameWork::Banded, 2, {{"Corvane_on", 0}}}),
    caseName);

// mappingsPerRender is not read by the FailedMapping test, so 0 here carries no meaning.
INSTANTIATE_TEST_SUITE_P(Cases, FailedMapping,
                         ::testing::Values(RenderCase{"Banded", kOfxBitDepthFloat, FrameWork::Banded, 0, {}},
                                           RenderCase{"WholeFrame", kOfxBitDepthShort, FrameWork::WholeFrame, 0, {}}),
                         caseName);

// ---- each allocation of OpenCV's allocator refused in turn ---------------------------

// OpenCV's default allocator, refusing one allocation (the n-th from when it
// is armed) as OpenCV's own does when malloc fails.
class RefusingAllocator : public cv::MatAllocator {
 public:
  // Arming resets the count. Counting starts at 1, so refuseAt 0 never refuses and the call only
  // counts.
  void arm(long refuseAt) {
    count_ = 0;
    refuseAt_ = refuseAt;
  }
  long count() const { return count_; }

  cv::UMatData *allocate(int dims, const int *sizes, int type, void *data0, size_t *step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    // Only allocations OpenCV makes itself are counted; with data0 set, the matrix wraps memory it
    // was given. CV_Error throws a cv::Exception with StsNoMem.
    if (data0 == nullptr && ++count_ == refuseAt_) CV_Error(cv::Error::StsNoMem, "refused");
    return std_->allocate(dims, sizes, type, data0, step, flags, usage);
  }
  // This overload fills in an existing UMatData rather than making one, and is passed through
  // uncounted.
  bool allocate(cv::UMatData *u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return std_->allocate(u, flags, usage);
  }
  void deallocate(cv::UMatData *u) const override { std_->deallocate(u); }

 private:
  const cv::MatAllocator *std_ = cv::Mat::getStdAllocator();
  // The count is mutable and atomic because allocate is const and may run on several threads at
  // once.
  mutable std::atomic<long> count_{0};
  std::atomic<long> refuseAt_{0};
};

struct AllocationRoad {
  const char *name;
  FrameWork work;
  FrameMemory memory;
};

class RefusedAllocation : public FrameMemoryTest, public ::testing::WithParamInterface<AllocationRoad> {
 protected:
  void TearDown() override {
    // The default allocator is put back before the fixture's allocator member is destroyed; OpenCV
    // takes nullptr as its standard allocator.
    cv::Mat::setDefaultAllocator(nullptr);
    FrameMemoryTest::TearDown();
  }
  RefusingAllocator allocator;
};

// Whichever allocation fails, a render answers memory with the output as it
// was, or, where OpenCV recovers, the frame it renders with room.
TEST_P(RefusedAllocation, EachInTurnAnswersMemoryOrRendersTheFrame) {
  standin::Session session{&basicPlugin, kOfxImageEffectContextFilter};
  standin::Instance &fx = *session.instance;
  standin::ImageLayout layout;
  layout.bounds = {0, 0, 512, 384};  // three bands; frame-sized matrices above the mapping threshold
  fx.clip("Source").setImage(layout).fill(noise);
  standin::HostImage &output = fx.clip("Output").setImage(layout);
  setFrameWork(GetParam().work);
  setFrameMemory(GetParam().memory);
  cv::Mat::setDefaultAllocator(&allocator);

  // One render with nothing refused gives the reference frame and the number of allocations there
  // are to refuse.
  allocator.arm(0);
  ASSERT_EQ(fx.render(0.0), kOfxStatOK);
  const std::vector<unsigned char> expected = output.buffer();
  const long allocations = allocator.count();
  ASSERT_GT(allocations, 0);
  int memoryAnswers = 0;
  // Each allocation is refused in turn, one render per allocation.
  for (long n = 1; n <= allocations; ++n) {
    output.fillBytes(0xCD);
    output.snapshot();
    allocator.arm(n);
    const OfxStatus status = fx.render(0.0);
    const std::string at = " with allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " refused";
    if (status == kOfxStatErrMemory) {
      ++memoryAnswers;
      // An answer of memory must leave the 0xCD fill untouched.
      ASSERT_TRUE(output.unchangedSinceSnapshot()) << "the output was written" << at;
    } else {
      ASSERT_EQ(status, kOfxStatOK) << at;
      // Any other answer must be OK with the reference frame, meaning OpenCV recovered.
      ASSERT_TRUE(output.buffer() == expected) << "the frame differs" << at;
    }
    // Whatever happened, every fetched image has been released.
    ASSERT_EQ(fx.heldImages(), 0) << at;
  }
  // At least one refusal has to reach the render's memory answer.
  EXPECT_GT(memoryAnswers, 0);
  EXPECT_TRUE(session.host.errors().empty());
  EXPECT_EQ(frameMappings().live, 0);
}

// Both work modes run with the test's own mappings and with OpenCV memory.
INSTANTIATE_TEST_SUITE_P(
    Roads, RefusedAllocation,
    ::testing::Values(AllocationRoad{"Banded", FrameWork::Banded, FrameMemory::HugePages},
                      AllocationRoad{"BandedOpenCvMemory", FrameWork::Banded, FrameMemory::OpenCvDefault},
                      AllocationRoad{"WholeFrame", FrameWork::WholeFrame, FrameMemory::HugePages},
                      AllocationRoad{"WholeFrameOpenCvMemory", FrameWork::WholeFrame, FrameMemory::OpenCvDefault}),
    [](const ::testing::TestParamInfo<AllocationRoad> &info) { return std::string(info.param.name); });

}  // namespace

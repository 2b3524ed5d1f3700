// Which of OpenCV's OpenCL box filters a pocl device survives, for the work
// groups OpenCV makes from the device's largest, the frame's width and the
// box's. The limits are those measured on pocl 3.1: the taller box of each
// pair died with SIGSEGV, the other ran. Between the two of the last pair the
// boxes ran here but are refused: their frames leave less room than a host's
// threads may need beside them.
#include <gtest/gtest.h>

#include <cstddef>

#include "box_filter_device.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Launch {
  const char *name;
  std::size_t stackBytes;
  std::size_t workItems;
  cv::Size frame;
  int channels;
  int box;
  bool survives;
};

class BoxFilterOnPocl : public ::testing::TestWithParam<Launch> {};

TEST_P(BoxFilterOnPocl, SurvivesUpToTheMeasuredLimit) {
  const Launch &l = GetParam();
  BoxFilterDevice device;
  device.stackBytes = l.stackBytes;
  device.workItems = device.kernelWorkItems = l.workItems;
  EXPECT_EQ(survivesBoxFilter(device, l.frame, l.channels, cv::Size(l.box, l.box)), l.survives);
}

INSTANTIATE_TEST_SUITE_P(
    Launches, BoxFilterOnPocl,
    ::testing::Values(
        // 4096-item groups from 2048 columns on.
        Launch{"Groups4096Rows79", 8 * kMiB, 4096, {2880, 1620}, 3, 79, true},
        Launch{"Groups4096Rows81", 8 * kMiB, 4096, {2880, 1620}, 3, 81, false},
        Launch{"Groups4096OneChannelRows159", 8 * kMiB, 4096, {2880, 1620}, 1, 159, true},
        Launch{"Groups4096OneChannelRows163", 8 * kMiB, 4096, {2880, 1620}, 1, 163, false},
        // Narrower frames halve the groups.
        Launch{"Groups2048Rows165", 8 * kMiB, 4096, {1200, 2000}, 3, 165, true},
        Launch{"Groups2048Rows167", 8 * kMiB, 4096, {1200, 2000}, 3, 167, false},
        Launch{"Groups1024Rows335", 8 * kMiB, 4096, {600, 400}, 3, 335, true},
        Launch{"Groups1024Rows337", 8 * kMiB, 4096, {600, 400}, 3, 337, false},
        // 2 MiB thread stacks (glibc's default under `ulimit -s unlimited`).
        Launch{"SmallStacksGroups4096Rows15", 2 * kMiB, 4096, {2880, 1620}, 3, 15, true},
        Launch{"SmallStacksGroups4096Rows17", 2 * kMiB, 4096, {2880, 1620}, 3, 17, false},
        Launch{"SmallStacksGroups2048Rows37", 2 * kMiB, 4096, {1200, 400}, 3, 37, true},
        Launch{"SmallStacksGroups2048Rows39", 2 * kMiB, 4096, {1200, 400}, 3, 39, false},
        // POCL_MAX_WORK_GROUP_SIZE=256 with 1 MiB stacks; wider boxes than the
        // groups OpenCV leaves to the CPU.
        Launch{"Groups256Rows159", 1 * kMiB, 256, {2880, 1620}, 3, 159, true},
        Launch{"Groups256Rows165", 1 * kMiB, 256, {2880, 1620}, 3, 165, false},
        Launch{"Groups256Rows257", 1 * kMiB, 256, {2880, 1620}, 3, 257, true},
        // Nor does OpenCV launch a box taller than the frame.
        Launch{"FrameShorterThanTheBox", 8 * kMiB, 4096, {2880, 80}, 3, 81, true},
        Launch{"DeviceWithoutLimit", 0, 4096, {2880, 1620}, 3, 151, true}),
    [](const ::testing::TestParamInfo<Launch> &info) { return info.param.name; });

}  // namespace

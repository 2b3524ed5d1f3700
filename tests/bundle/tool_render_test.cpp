// corvane-render as a user runs it: a picture file through the built bundle,
// and the one-line complaints about bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <opencv2/imgcodecs.hpp>

#include "retouch.h"
#include "velmark_param.h"

#ifdef VQ_TOOL_PATH

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string contents(const fs::path &file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vq_tool_") + std::to_string(getpid()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  ToolRun run(const std::vector<std::string> &args) {
    std::string command = quoted(VQ_TOOL_PATH);
    for (const std::string &arg : args) command += " " + quoted(arg);
    command += " >" + quoted((dir / "stdout").string()) + " 2>" + quoted((dir / "stderr").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = contents(dir / "stdout");
    result.err = contents(dir / "stderr");
    return result;
  }

  fs::path dir;
  const std::string bundle = VQ_BUNDLE_PATH;
  const std::string picture = std::string(VQ_TEST_DATA_DIR) + "/astronaut.png";
};

struct Settings {
  const char *name;
  std::vector<std::string> params;  // as given after --param
  void (*apply)(VelmarkParam &);
};

class ToolPicture : public Tool, public ::testing::WithParamInterface<Settings> {};

// The pipeline on the picture's pixels as the render hands them over: byte
// codes as floats in 0..1, bottom row first, back to the nearest code.
cv::Mat retouchedDirectly(const cv::Mat &bgrFile, VelmarkParam &record) {
  cv::Mat bottomUp;
  cv::flip(bgrFile, bottomUp, 0);
  cv::Mat colour(bottomUp.size(), CV_32FC3);
  for (int k = 0; k < colour.rows; ++k)
    for (int i = 0; i < colour.cols; ++i)
      for (int c = 0; c < 3; ++c)
        colour.at<cv::Vec3f>(k, i)[c] = static_cast<float>(bottomUp.at<cv::Vec3b>(k, i)[c]) / 255.0f;
  cv::ocl::setUseOpenCL(false);
  cv::UMat source = colour.getUMat(cv::ACCESS_READ), destination;
  destination.create(source.rows, source.cols, source.type());
  Render_core(source, destination, &record);
  cv::Mat result = destination.getMat(cv::ACCESS_READ);
  cv::Mat codes(result.size(), CV_8UC3);
  for (int k = 0; k < codes.rows; ++k)
    for (int i = 0; i < codes.cols; ++i)
      for (int c = 0; c < 3; ++c)
        codes.at<cv::Vec3b>(k, i)[c] = cv::saturate_cast<uchar>(static_cast<double>(result.at<cv::Vec3f>(k, i)[c]) * 255.0);
  cv::Mat file;
  cv::flip(codes, file, 0);
  return file;
}

TEST_P(ToolPicture, OutputIsThePipelineOnTheSamePixels) {
  std::vector<std::string> args{"render", bundle, picture, (dir / "out.png").string()};
  for (const std::string &param : GetParam().params) {
    args.push_back("--param");
    args.push_back(param);
  }
  ToolRun tool = run(args);
  ASSERT_EQ(tool.exitCode, 0) << tool.err;

  cv::Mat input = cv::imread(picture, cv::IMREAD_UNCHANGED);
  cv::Mat written = cv::imread((dir / "out.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(input.type(), CV_8UC3);
  ASSERT_EQ(written.type(), CV_8UC3);
  ASSERT_EQ(written.size(), input.size());

  VelmarkParam record;
  GetParam().apply(record);
  cv::Mat expected = retouchedDirectly(input, record);
  EXPECT_LE(cv::norm(written, expected, cv::NORM_INF), 1.0);
  EXPECT_GT(cv::norm(written, input, cv::NORM_INF), 10.0) << "the picture came back untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ToolPicture,
    ::testing::Values(Settings{"Defaults", {}, [](VelmarkParam &) {}},
                      Settings{"ManualMaskShown",
                               {"Smoothness=12", "EdgeDetectMode=Manual", "threshold=2", "showMask=on"},
                               [](VelmarkParam &r) {
                                 r.Smoothness->value = 12;
                                 r.EdgeDetectMode->value = kEdgeModeManual;
                                 r.threshold->value = 2;
                                 r.showMask->value = true;
                               }}),
    [](const ::testing::TestParamInfo<Settings> &info) { return info.param.name; });

// ---- bad input ------------------------------------------------------------------

struct BadInput {
  const char *name;
  std::vector<std::string> args;  // BUNDLE, PICTURE, TEXT, JUNKLIB, OUT stand for paths
  const char *named;              // what the error line must mention
};

class ToolRefuses : public Tool, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ToolRefuses, WithOneErrorLineAndFailure) {
  std::ofstream(dir / "notes.png") << "not a picture\n";
  std::ofstream(dir / "junk.ofx") << "not a library\n";
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args) {
    if (arg == "BUNDLE") args.push_back(bundle);
    else if (arg == "PICTURE") args.push_back(picture);
    else if (arg == "TEXT") args.push_back((dir / "notes.png").string());
    else if (arg == "JUNKLIB") args.push_back((dir / "junk.ofx").string());
    else if (arg == "OUT") args.push_back((dir / "out.png").string());
    else args.push_back(arg);
  }
  ToolRun tool = run(args);
  EXPECT_NE(tool.exitCode, 0);
  EXPECT_EQ(tool.out, "");
  EXPECT_FALSE(fs::exists(dir / "out.png"));

  // Besides the usage text, exactly one line, the tool's own.
  std::vector<std::string> lines;
  std::istringstream err(tool.err);
  for (std::string line; std::getline(err, line);)
    if (line.rfind("usage: ", 0) != 0 && line.rfind(" ", 0) != 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << tool.err;
  EXPECT_EQ(lines[0].rfind("corvane-render: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().named), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRefuses,
    ::testing::Values(
        BadInput{"MissingPicture", {"render", "BUNDLE", "/nonexistent/face.png", "OUT"}, "/nonexistent/face.png"},
        BadInput{"NotAPicture", {"render", "BUNDLE", "TEXT", "OUT"}, "notes.png"},
        BadInput{"UnknownParameter", {"render", "BUNDLE", "PICTURE", "OUT", "--param", "Glow=3"}, "Glow"},
        BadInput{"NumberExpected", {"render", "BUNDLE", "PICTURE", "OUT", "--param", "Smoothness=soft"}, "Smoothness"},
        BadInput{"SwitchExpected", {"render", "BUNDLE", "PICTURE", "OUT", "--param", "showMask=maybe"}, "showMask"},
        BadInput{"ChoiceExpected", {"render", "BUNDLE", "PICTURE", "OUT", "--param", "EdgeDetectMode=Sideways"},
                 "EdgeDetectMode"},
        BadInput{"NoSuchBundle", {"render", "/nonexistent/vq.ofx.bundle", "PICTURE", "OUT"}, "/nonexistent/vq.ofx.bundle"},
        BadInput{"NotALibrary", {"render", "JUNKLIB", "PICTURE", "OUT"}, "junk.ofx"}),
    [](const ::testing::TestParamInfo<BadInput> &info) { return info.param.name; });

}  // namespace

#endif  // VQ_TOOL_PATH

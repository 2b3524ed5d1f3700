// corvane-render as a user runs it: picture files through the built bundle,
// what it converts to fit the output format, and what it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "depth_maximum.h"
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
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> namesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file under a folder with a hash of its bytes.
std::map<std::string, std::size_t> checksums(const fs::path &folder) {
  std::map<std::string, std::size_t> sums;
  for (const auto &entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) sums[entry.path().string()] = std::hash<std::string>{}(contents(entry.path()));
  return sums;
}

void put(const fs::path &file, const cv::Mat &picture, const std::vector<int> &options = {}) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(cv::imwrite(file.string(), picture, options)) << file;
}

void put(const fs::path &file, const std::string &bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vq_tool_") + std::to_string(getpid()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_directories(codecs());
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove(dir.string() + ".stdout");
    fs::remove(dir.string() + ".stderr");
  }

  // Where OpenCV's own files go in the tool's runs: it must be left empty.
  fs::path codecs() const { return dir / "codecs"; }

  // shell: put before the command as a shell user would, assignments or
  // commands of their own.
  ToolRun run(const std::vector<std::string> &args, const std::string &shell = "") {
    const std::string out = dir.string() + ".stdout", err = dir.string() + ".stderr";
    std::string command =
        "export OPENCV_TEMP_PATH=" + quoted(codecs().string()) + "; " + shell + " " + quoted(VQ_TOOL_PATH);
    for (const std::string &arg : args) command += " " + quoted(arg);
    command += " >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = contents(out);
    result.err = contents(err);
    return result;
  }

  ToolRun render(const fs::path &in, const fs::path &out, const std::vector<std::string> &params = {}) {
    std::vector<std::string> args{"render", bundle, in.string(), out.string()};
    for (const std::string &param : params) {
      args.push_back("--param");
      args.push_back(param);
    }
    return run(args);
  }

  // The sample's face, small enough to render in a blink; BGR as files hold it.
  cv::Mat face(int width = 128, int height = 128) const {
    cv::Mat whole = cv::imread(picture, cv::IMREAD_COLOR);
    return whole(cv::Rect(160, 30, width, height)).clone();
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
  ToolRun tool = render(picture, dir / "out.png", GetParam().params);
  ASSERT_EQ(tool.exitCode, 0) << tool.err;
  // The frame and the summary; nothing of libpng's about the sample's colour profile.
  const std::vector<std::string> said = lines(tool.err);
  ASSERT_EQ(said.size(), 2u) << tool.err;
  EXPECT_EQ(said[0].rfind("frame 1/1: ", 0), 0u) << said[0];
  EXPECT_EQ(said[1].rfind("1 frame written, 0 failed, ", 0), 0u) << said[1];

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
                               }},
                      Settings{"EndsOfTheDeclaredRanges",
                               {"Smoothness=100", "Texture=0", "threshold=10.0"},
                               [](VelmarkParam &r) {
                                 r.Smoothness->value = 100;
                                 r.Texture->value = 0;
                                 r.threshold->value = 10;
                               }}),
    [](const ::testing::TestParamInfo<Settings> &info) { return info.param.name; });

// ---- depth conversions ----------------------------------------------------------

// The face at a depth, with codes that use the whole depth, and for float
// rows beyond 0..1 that a conversion to codes must clamp.
cv::Mat atDepth(const cv::Mat &face8, int depth) {
  cv::Mat face16;
  face8.convertTo(face16, CV_16U, 257.0);
  for (int y = 0; y < face16.rows; ++y)
    for (int x = 0; x < face16.cols; ++x)
      face16.at<cv::Vec3w>(y, x) -= cv::Vec3w::all(static_cast<ushort>((x + 3 * y) % 200));
  if (depth == CV_8U) return face8;
  if (depth == CV_16U) return face16;
  cv::Mat floats;
  face16.convertTo(floats, CV_32F, 1.0 / 65535.0);
  floats.row(0).setTo(cv::Scalar::all(1.5));
  floats.row(1).setTo(cv::Scalar::all(-0.25));
  return floats;
}

// Floats just below and just above the midpoints between a depth's codes,
// spread over its range: a product taken in single precision rounds many of
// them to the wrong neighbour. The first is one convertTo writes as 64930
// where 64931 is the nearest 16-bit code.
cv::Mat midpointEdges(int depth) {
  const double maximum = depthMaximum(depth);
  cv::Mat edges(64, 64, CV_32FC3);
  float *value = edges.ptr<float>();
  const int count = static_cast<int>(edges.total()) * edges.channels();
  for (int i = 0; i + 1 < count; i += 2) {
    const double midpoint = (i * 7919) % static_cast<int>(maximum) + 0.5;
    float below = static_cast<float>(midpoint / maximum);
    while (static_cast<double>(below) * maximum >= midpoint) below = std::nextafter(below, 0.0f);
    value[i] = below;
    value[i + 1] = std::nextafter(below, 1.0f);
  }
  value[0] = 0.990775943f;
  return edges;
}

struct Conversion {
  const char *name;
  int inputDepth;
  const char *inputExtension;   // a format that holds the input's depth
  const char *outputExtension;  // one that does not
  int storedDepth;
  double tolerance;  // for float files, on the 0..1 scale; codes must be the nearest
  bool atMidpoints = false;  // floats at midpoints' edges, the effect off so that they reach the file
};

class ToolConverts : public Tool, public ::testing::WithParamInterface<Conversion> {};

// The frame is rendered at the input's depth either way; only the file differs.
TEST_P(ToolConverts, ToWhatTheOutputFormatHolds) {
  const Conversion &row = GetParam();
  const fs::path in = dir / (std::string("in") + row.inputExtension);
  // Float TIFF written with OpenCV's default compression comes back wrong.
  const std::vector<int> options{cv::IMWRITE_TIFF_COMPRESSION, 5};
  put(in, row.atMidpoints ? midpointEdges(row.storedDepth) : atDepth(face(), row.inputDepth),
      in.extension() == ".tif" ? options : std::vector<int>{});
  const std::vector<std::string> params = row.atMidpoints ? std::vector<std::string>{"Corvane_on=off"}
                                                          : std::vector<std::string>{};
  const fs::path reference = dir / (std::string("reference") + row.inputExtension);
  const fs::path out = dir / (std::string("out") + row.outputExtension);
  ToolRun first = render(in, reference, params), second = render(in, out, params);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;

  cv::Mat expected = cv::imread(reference.string(), cv::IMREAD_UNCHANGED);
  cv::Mat written = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(expected.depth(), row.inputDepth);
  ASSERT_EQ(written.depth(), row.storedDepth);
  ASSERT_EQ(written.size(), expected.size());
  ASSERT_EQ(written.channels(), 3);
  if (row.storedDepth != CV_32F) {
    // The product in double, then the nearest code, clamped.
    expected.convertTo(expected, CV_64F, depthMaximum(row.storedDepth) / depthMaximum(row.inputDepth));
    expected.convertTo(expected, row.storedDepth);
    EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0);
    return;
  }
  expected.convertTo(expected, CV_32F, 1.0 / depthMaximum(row.inputDepth));
  written.convertTo(written, CV_32F);
  EXPECT_LE(cv::norm(written, expected, cv::NORM_INF), row.tolerance + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ToolConverts,
    ::testing::Values(Conversion{"FloatToSixteenBitPng", CV_32F, ".exr", ".png", CV_16U, 0.0},
                      Conversion{"FloatTiffToEightBitBmp", CV_32F, ".tif", ".bmp", CV_8U, 0.0},
                      Conversion{"FloatAtMidpointsToSixteenBitPng", CV_32F, ".exr", ".png", CV_16U, 0.0, true},
                      Conversion{"FloatAtMidpointsToEightBitBmp", CV_32F, ".exr", ".bmp", CV_8U, 0.0, true},
                      Conversion{"SixteenBitToEightBitBmp", CV_16U, ".png", ".bmp", CV_8U, 0.0},
                      Conversion{"EightBitToFloatExr", CV_8U, ".png", ".exr", CV_32F, 0.0},
                      // Radiance keeps 8 bits of mantissa.
                      Conversion{"SixteenBitToRadiance", CV_16U, ".png", ".hdr", CV_32F, 1.0 / 256}),
    [](const ::testing::TestParamInfo<Conversion> &info) { return info.param.name; });

// Float values outside 0..1, one column each, through the switched-off
// effect (which passes them on as they are) to a format of codes.
struct Clamped {
  const char *name;
  const char *extension;
  int storedDepth;
};

class ToolClamps : public Tool, public ::testing::WithParamInterface<Clamped> {};

TEST_P(ToolClamps, FloatsFromOneUpToTheBrightestCodeAndTheRestToZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> brightest{1.0f, 2.0f, 1e3f, 32768.0f, 65504.0f, 1e6f, 8.4e6f, 1e30f, FLT_MAX, inf};
  const std::vector<float> darkest{0.0f, -1e-6f, -2.0f, -65504.0f, -1e30f, -FLT_MAX, -inf,
                                   std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> values = brightest;
  values.insert(values.end(), darkest.begin(), darkest.end());
  cv::Mat floats(2, static_cast<int>(values.size()), CV_32FC3);
  for (int y = 0; y < floats.rows; ++y)
    for (int x = 0; x < floats.cols; ++x) floats.at<cv::Vec3f>(y, x) = cv::Vec3f::all(values[x]);
  put(dir / "in.exr", floats);
  const fs::path out = dir / (std::string("out") + GetParam().extension);
  ToolRun tool = render(dir / "in.exr", out, {"Corvane_on=off"});
  ASSERT_EQ(tool.exitCode, 0) << tool.err;

  cv::Mat written = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(written.depth(), GetParam().storedDepth);
  ASSERT_EQ(written.size(), floats.size());
  for (int x = 0; x < written.cols; ++x) {
    const double expected = x < static_cast<int>(brightest.size()) ? depthMaximum(GetParam().storedDepth) : 0.0;
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(written.col(x).clone().reshape(1), &low, &high);
    EXPECT_TRUE(low == expected && high == expected) << values[x] << " gives codes " << low << " to " << high;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, ToolClamps,
                         ::testing::Values(Clamped{"SixteenBitPng", ".png", CV_16U},
                                           Clamped{"SixteenBitPpm", ".ppm", CV_16U},
                                           Clamped{"EightBitBmp", ".bmp", CV_8U}),
                         [](const ::testing::TestParamInfo<Clamped> &info) { return info.param.name; });

// ---- pictures stored sideways -------------------------------------------------------

// A TIFF-structured EXIF block whose first IFD holds only the orientation.
std::string exifBlock(int orientation, bool bigEndian = false) {
  auto number = [&](std::uint32_t value, int size) {
    std::string bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[bigEndian ? size - 1 - i : i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  return std::string(bigEndian ? "MM" : "II") + number(42, 2) + number(8, 4) + number(1, 2) + number(0x0112, 2) +
         number(3, 2) + number(1, 4) + number(orientation, 2) + number(0, 2) + number(0, 4);
}

std::uint32_t crc32(const std::string &bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string bigEndian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The picture encoded, with the block as a JPEG's APP1 segment right after
// the start of image, or as a PNG's eXIf chunk right after the header chunk.
std::string withExif(const cv::Mat &picture, const std::string &extension, const std::string &block) {
  std::vector<uchar> encoded;
  EXPECT_TRUE(cv::imencode(extension, picture, encoded));
  std::string file(encoded.begin(), encoded.end());
  if (extension == ".jpg") {
    const std::string payload = std::string("Exif\0\0", 6) + block;
    const std::size_t length = payload.size() + 2;
    return file.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
           payload + file.substr(2);
  }
  const std::size_t afterHeader = 8 + 25;
  const std::string chunk = "eXIf" + block;
  return file.substr(0, afterHeader) + bigEndian32(block.size()) + chunk + bigEndian32(crc32(chunk)) +
         file.substr(afterHeader);
}

struct Stored {
  const char *name;
  const char *extension;
  std::string exif;
};

class ToolUpright : public Tool, public ::testing::WithParamInterface<Stored> {};

// OpenCV's own reading that applies the tag (dropping alpha and depth, which
// these files lack) shows the picture as viewers do.
TEST_P(ToolUpright, SidewaysFileRendersAsViewersShowIt) {
  const fs::path sideways = dir / (std::string("sideways") + GetParam().extension);
  put(sideways, withExif(face(64, 40), GetParam().extension, GetParam().exif));
  const fs::path upright = dir / "upright.png";
  put(upright, cv::imread(sideways.string(), cv::IMREAD_COLOR));

  ToolRun first = render(upright, dir / "expected.png"), second = render(sideways, dir / "out.png");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  cv::Mat expected = cv::imread((dir / "expected.png").string(), cv::IMREAD_UNCHANGED);
  cv::Mat written = cv::imread((dir / "out.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_EQ(cv::norm(written, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, ToolUpright,
    ::testing::Values(Stored{"JpegMirrored", ".jpg", exifBlock(2)},
                      Stored{"PngUpsideDown", ".png", exifBlock(3)},
                      Stored{"JpegFlippedVerticallyBigEndian", ".jpg", exifBlock(4, true)},
                      Stored{"PngTransposed", ".png", exifBlock(5)},
                      Stored{"JpegTurnedClockwise", ".jpg", exifBlock(6)},
                      Stored{"JpegTransverseBigEndian", ".jpg", exifBlock(7, true)},
                      Stored{"PngTurnedAnticlockwise", ".png", exifBlock(8)},
                      Stored{"JpegTagOutOfRange", ".jpg", exifBlock(9)},
                      Stored{"JpegTagCutShort", ".jpg", exifBlock(6).substr(0, 18)}),
    [](const ::testing::TestParamInfo<Stored> &info) { return info.param.name; });

// ---- refusals ---------------------------------------------------------------------------

struct BadInput {
  const char *name;
  std::vector<std::string> args;  // BUNDLE and PICTURE stand for themselves, @NAME for a file of the test's folder
  const char *named;              // what the error line must mention
  std::string environment = "";   // put before the command
};

class ToolRefuses : public Tool, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ToolRefuses, WithOneErrorLineAndNoFileTouched) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "outdir");
  fs::copy_file(picture, dir / "a" / "face.png");
  fs::copy_file(picture, dir / "a" / "side.png");
  fs::copy_file(picture, dir / "b" / "face.png");
  fs::create_hard_link(dir / "a" / "face.png", dir / "a" / "twin.png");
  fs::create_directories(dir / "links");
  fs::create_hard_link(dir / "a" / "face.png", dir / "links" / "face.png");
  put(dir / "junk.ofx", "not a library\n");
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args) {
    if (arg == "BUNDLE") args.push_back(bundle);
    else if (arg == "PICTURE") args.push_back(picture);
    else if (arg[0] == '@') args.push_back((dir / arg.substr(1)).string());
    else args.push_back(arg);
  }
  const auto before = checksums(dir);
  ToolRun tool = run(args, GetParam().environment);
  EXPECT_EQ(tool.exitCode, 1);
  EXPECT_EQ(tool.out, "");
  EXPECT_EQ(checksums(dir), before);

  // Besides the usage text, exactly one line, the tool's own.
  std::vector<std::string> said;
  for (const std::string &line : lines(tool.err))
    if (line.rfind("usage: ", 0) != 0 && line.rfind(" ", 0) != 0) said.push_back(line);
  ASSERT_EQ(said.size(), 1u) << tool.err;
  EXPECT_EQ(said[0].rfind("corvane-render: ", 0), 0u) << said[0];
  EXPECT_NE(said[0].find(GetParam().named), std::string::npos) << said[0];
}

const char *const kSmoothnessRange = "Smoothness takes a number from 0 to 100";

std::vector<std::string> rendering(const char *setting) {
  return {"render", "BUNDLE", "PICTURE", "@out.png", "--param", setting};
}

// pocl reads the size as an int, and aborts on one below 1 as OpenCL starts.
BadInput workGroupSize(const char *name, const char *size) {
  return {name, rendering("openclMode=on"), "POCL_MAX_WORK_GROUP_SIZE",
          std::string("OPENCV_OPENCL_DEVICE=:CPU: POCL_MAX_WORK_GROUP_SIZE=") + size};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRefuses,
    ::testing::Values(
        BadInput{"MissingPicture", {"render", "BUNDLE", "/nonexistent/face.png", "@out.png"}, "/nonexistent/face.png"},
        BadInput{"UnknownParameter", rendering("Glow=3"), "Glow"},
        BadInput{"NumberExpected", rendering("Smoothness=soft"), "Smoothness"},
        BadInput{"AboveTheMaximum", rendering("Smoothness=500"), kSmoothnessRange},
        BadInput{"BelowTheMinimum", rendering("Smoothness=-5"), kSmoothnessRange},
        BadInput{"NotFinite", rendering("Smoothness=nan"), kSmoothnessRange},
        BadInput{"NotPlainDecimal", rendering("Smoothness=0x10"), kSmoothnessRange},
        BadInput{"SwitchExpected", rendering("showMask=maybe"), "showMask"},
        BadInput{"ChoiceExpected", rendering("EdgeDetectMode=Sideways"), "EdgeDetectMode"},
        BadInput{"NoSuchBundle", {"render", "/nonexistent/vq.ofx.bundle", "PICTURE", "@out.png"},
                 "/nonexistent/vq.ofx.bundle"},
        BadInput{"NotALibrary", {"render", "@junk.ofx", "PICTURE", "@out.png"}, "junk.ofx"},
        BadInput{"UnknownOutputFormat", {"render", "BUNDLE", "PICTURE", "@out.xyz"}, "out.xyz"},
        BadInput{"OutputIsTheInput", {"render", "BUNDLE", "@a/face.png", "@a/face.png"}, "a/face.png"},
        BadInput{"OutputIsTheInputByAnotherPath",
                 {"render", "BUNDLE", "@a/face.png", "@b/../a/face.png"}, "a/face.png"},
        BadInput{"OutputFolderIsTheInputFolder",
                 {"render", "BUNDLE", "@a/face.png", "@a/side.png", "@a"}, "a/face.png"},
        BadInput{"OutputIsAHardLinkOfTheInput", {"render", "BUNDLE", "@a/face.png", "@a/twin.png"}, "a/twin.png"},
        BadInput{"OutputFolderHoldsAHardLinkOfTheInput",
                 {"render", "BUNDLE", "@a/face.png", "@links"}, "links/face.png"},
        BadInput{"TwoInputsOneOutput",
                 {"render", "BUNDLE", "@a/face.png", "@b/face.png", "@outdir"}, "outdir/face.png"},
        workGroupSize("WorkGroupSizeNotANumber", "abc"), workGroupSize("WorkGroupSizeZero", "0"),
        workGroupSize("WorkGroupSizeNegative", "-3"), workGroupSize("WorkGroupSizeBeyondAnInt", "2147483648"),
        workGroupSize("WorkGroupSizeWithTrailingText", "256abc")),
    [](const ::testing::TestParamInfo<BadInput> &info) { return info.param.name; });

TEST_F(Tool, HelpIsTheUsageOnStandardOutput) {
  ToolRun tool = run({"--help"});
  EXPECT_EQ(tool.exitCode, 0);
  EXPECT_EQ(tool.out.rfind("usage: corvane-render ", 0), 0u) << tool.out;
  EXPECT_EQ(tool.err, "");
}

TEST_F(Tool, SequenceGoesOnPastBadFramesAndFailsAtTheEnd) {
  put(dir / "in" / "1.png", face());
  put(dir / "in" / "4.png", face());
  const std::string whole = contents(dir / "in" / "1.png");
  put(dir / "in" / "2.png", whole.substr(0, whole.size() / 2));  // libpng has its say on these
  put(dir / "in" / "3.png", "not a picture\n");
  fs::create_directories(dir / "out");
  std::vector<std::string> args{"render", bundle};
  for (const char *name : {"1.png", "2.png", "3.png", "4.png"}) args.push_back((dir / "in" / name).string());
  args.push_back((dir / "out").string());

  ToolRun tool = run(args);
  EXPECT_EQ(tool.exitCode, 1);
  EXPECT_TRUE(fs::exists(dir / "out" / "1.png"));
  EXPECT_FALSE(fs::exists(dir / "out" / "2.png"));
  EXPECT_FALSE(fs::exists(dir / "out" / "3.png"));
  EXPECT_TRUE(fs::exists(dir / "out" / "4.png"));

  // Not a terminal: a plain line per frame, one per failure, the summary.
  const std::vector<std::string> said = lines(tool.err);
  ASSERT_EQ(said.size(), 7u) << tool.err;
  for (std::size_t i : {0, 1, 3, 5}) EXPECT_EQ(said[i].rfind("frame ", 0), 0u) << said[i];
  EXPECT_EQ(said[2].rfind("corvane-render: " + (dir / "in" / "2.png").string() + ": ", 0), 0u) << said[2];
  EXPECT_EQ(said[4].rfind("corvane-render: " + (dir / "in" / "3.png").string() + ": ", 0), 0u) << said[4];
  EXPECT_EQ(said[6].rfind("2 frames written, 2 failed, ", 0), 0u) << said[6];
  EXPECT_EQ(tool.err.find('\r'), std::string::npos);
}

// ---- damaged pictures ------------------------------------------------------------

struct Damaged {
  const char *name;
  const char *extension;
  int depth;
};

class ToolDamaged : public Tool, public ::testing::WithParamInterface<Damaged> {};

// Half a file: whatever its codec makes of it, the frame fails and the next
// one is rendered.
TEST_P(ToolDamaged, PictureCutShortIsAFailedFrame) {
  const Damaged &row = GetParam();
  cv::Mat picture;
  face().convertTo(picture, row.depth, depthMaximum(row.depth) / depthMaximum(CV_8U));
  std::vector<uchar> encoded;
  ASSERT_TRUE(cv::imencode(row.extension, picture, encoded));
  const fs::path cut = dir / "in" / (std::string("cut") + row.extension), whole = dir / "in" / "whole.png";
  put(cut, std::string(encoded.begin(), encoded.begin() + encoded.size() / 2));
  put(whole, face());
  fs::create_directories(dir / "out");

  ToolRun tool = run({"render", bundle, cut.string(), whole.string(), (dir / "out").string()});
  EXPECT_EQ(tool.exitCode, 1) << tool.err;
  EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{"whole.png"});
  const std::vector<std::string> said = lines(tool.err);
  ASSERT_EQ(said.size(), 4u) << tool.err;
  EXPECT_EQ(said[1].rfind("corvane-render: " + cut.string() + ": ", 0), 0u) << said[1];
  EXPECT_EQ(said[3].rfind("1 frame written, 1 failed, ", 0), 0u) << said[3];
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolDamaged,
                         ::testing::Values(Damaged{"Jpeg", ".jpg", CV_8U}, Damaged{"Png", ".png", CV_16U},
                                           Damaged{"Tiff", ".tif", CV_16U}, Damaged{"Exr", ".exr", CV_32F},
                                           Damaged{"WebP", ".webp", CV_8U}),
                         [](const ::testing::TestParamInfo<Damaged> &info) { return info.param.name; });

// ---- how outputs are written ---------------------------------------------------------

struct Existing {
  const char *name;
  void (*make)(const fs::path &output, const fs::path &theirs);  // the output as the run finds it
};

class ToolReplaces : public Tool, public ::testing::WithParamInterface<Existing> {};

// Owner and group of what a path names.
std::pair<uid_t, gid_t> owners(const fs::path &path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid};
}

// The new picture takes the output's name alone: a file that the name led to
// keeps its bytes, and the output keeps its permissions, owner and group.
TEST_P(ToolReplaces, TheOutputsNameAndNothingElse) {
  put(dir / "in.png", face());
  const fs::path theirs = dir / "theirs" / "face.png", output = dir / "out" / "out.png";
  put(theirs, face(64, 64));
  fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(output.parent_path());
  GetParam().make(output, theirs);
  const auto before = checksums(theirs.parent_path());
  const fs::perms permissions = fs::status(output).permissions();
  const auto owner = owners(output);

  ToolRun first = render(dir / "in.png", dir / "expected.png"), second = render(dir / "in.png", output);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(checksums(theirs.parent_path()), before);
  EXPECT_EQ(namesIn(output.parent_path()), std::vector<std::string>{"out.png"});
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
  EXPECT_EQ(fs::status(output).permissions(), permissions);
  EXPECT_EQ(owners(output), owner);
  EXPECT_EQ(contents(output), contents(dir / "expected.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolReplaces,
    ::testing::Values(
        Existing{"HardLinkOfAnotherFile", [](const fs::path &output, const fs::path &theirs) {
                   fs::create_hard_link(theirs, output);
                 }},
        Existing{"SymbolicLinkToAnotherFile", [](const fs::path &output, const fs::path &theirs) {
                   fs::create_symlink(theirs, output);
                 }},
        Existing{"FileItsGroupMayWrite", [](const fs::path &output, const fs::path &theirs) {
                   fs::copy_file(theirs, output);
                   fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::group_write);
                 }},
        // Root gives it to nobody:nogroup; others to a group they belong to
        // besides their own, where they have one.
        Existing{"FileOfAnotherOwner", [](const fs::path &output, const fs::path &theirs) {
                   fs::copy_file(theirs, output);
                   if (geteuid() == 0) {
                     ASSERT_EQ(chown(output.c_str(), 65534, 65534), 0);
                     return;
                   }
                   std::vector<gid_t> groups(NGROUPS_MAX);
                   groups.resize(std::max(0, getgroups(static_cast<int>(groups.size()), groups.data())));
                   for (gid_t group : groups)
                     if (group != getegid()) {
                       ASSERT_EQ(chown(output.c_str(), static_cast<uid_t>(-1), group), 0);
                       return;
                     }
                 }}),
    [](const ::testing::TestParamInfo<Existing> &info) { return info.param.name; });

// Folders in `folder` down to a path of `length` bytes, names of at most 255.
fs::path deepFolder(fs::path folder, std::size_t length) {
  while (folder.string().size() < length) {
    const std::size_t left = length - folder.string().size() - 1;  // after the slash
    folder /= std::string(left <= 255 ? left : std::min<std::size_t>(255, left - 2), 'd');
  }
  fs::create_directories(folder);
  return folder;
}

// Names as long as the folder takes, one of them of two-byte characters, and
// a path as long as the system takes.
TEST_F(Tool, OutputNamesAndPathsAsLongAsTheyGo) {
  put(dir / "in.png", face());
  ASSERT_EQ(render(dir / "in.png", dir / "expected.png").exitCode, 0);
  const long nameLimit = pathconf(dir.c_str(), _PC_NAME_MAX), pathLimit = pathconf(dir.c_str(), _PC_PATH_MAX);
  ASSERT_GT(nameLimit, 20);
  const std::size_t room = static_cast<std::size_t>(nameLimit) - 4;  // for ".png"
  std::string accented;
  while (accented.size() + 2 <= room) accented += "\xC3\xA9";
  accented += std::string(room - accented.size(), 'a');
  const fs::path deep = deepFolder(dir / "deep", static_cast<std::size_t>(pathLimit) - 1 - 1 - 20);
  for (const fs::path &output : {dir / "plain" / (std::string(room, 'a') + ".png"),
                                 dir / "accented" / (accented + ".png"), deep / (std::string(16, 'a') + ".png")}) {
    fs::create_directories(output.parent_path());
    ToolRun tool = render(dir / "in.png", output);
    EXPECT_EQ(tool.exitCode, 0) << tool.err;
    EXPECT_EQ(namesIn(output.parent_path()), std::vector<std::string>{output.filename().string()});
    EXPECT_TRUE(contents(output) == contents(dir / "expected.png"))
        << output.filename().string().size() << "-byte name, " << output.string().size() << "-byte path";
  }
}

struct Stop {
  std::string name;
  cv::Size size;       // of the picture rendered
  std::string output;  // a file holding something else before the run
  const char *shell;
  const char *reason;  // in the failure's line; none when the tool is killed
};

class ToolWriteStops : public Tool, public ::testing::WithParamInterface<Stop> {};

TEST_P(ToolWriteStops, OutputKeepsWhatItHad) {
  const Stop &row = GetParam();
  cv::Mat picture;
  cv::resize(face(), picture, row.size);
  put(dir / "in.png", picture);
  const fs::path output = dir / "out" / row.output;
  put(output, "an earlier picture\n");
  ToolRun tool = run({"render", bundle, (dir / "in.png").string(), output.string()}, row.shell);
  EXPECT_NE(tool.exitCode, 0);
  EXPECT_TRUE(contents(output) == "an earlier picture\n");
  if (row.reason == nullptr) return;
  EXPECT_EQ(tool.exitCode, 1);
  const std::string line = "corvane-render: " + output.string() + ": cannot write the picture: " + row.reason;
  EXPECT_NE(tool.err.find("\n" + line), std::string::npos) << tool.err;
  EXPECT_EQ(namesIn(output.parent_path()), std::vector<std::string>{row.output});
  EXPECT_TRUE(fs::is_empty(codecs()));
}

// Every format the tool writes, under a file-size limit of a few KiB with
// the signal ignored, so that the write fails with EFBIG: OpenCV's writers
// for some of them go on past a failed write. The tool is killed there
// unless it ignores the signal. WebP holds at most 16383 columns.
std::vector<Stop> writeStops() {
  std::vector<Stop> stops{{"EncoderThrows", {16384, 2}, "out.webp", "", "OpenCV's .webp encoder refused it"},
                          {"ToolKilledWhileWriting", {128, 128}, "out.png", "ulimit -f 20;", nullptr}};
  for (const char *extension :
       {".png", ".ppm", ".jpg", ".jpeg", ".bmp", ".webp", ".tif", ".tiff", ".exr", ".hdr", ".pfm"}) {
    std::string name = std::string("FileTooLarge") + static_cast<char>(std::toupper(extension[1])) + (extension + 2);
    stops.push_back({name, {512, 512}, std::string("out") + extension, "ulimit -f 8; trap '' XFSZ;", "file too large"});
  }
  return stops;
}

INSTANTIATE_TEST_SUITE_P(Stops, ToolWriteStops, ::testing::ValuesIn(writeStops()),
                         [](const ::testing::TestParamInfo<Stop> &info) { return info.param.name; });

// ---- stopped by a signal ----------------------------------------------------------------

// The tool as a child of this process with stdout and stderr in a file and
// the stop signals at their defaults, one of them ignored if asked.
pid_t startTool(std::vector<std::string> words, const fs::path &codecs, const fs::path &log, int ignored) {
  words.insert(words.begin(), VQ_TOOL_PATH);
  std::vector<std::string> environment{"OPENCV_TEMP_PATH=" + codecs.string()};
  for (char **variable = environ; *variable != nullptr; ++variable)
    if (std::string(*variable).rfind("OPENCV_TEMP_PATH=", 0) != 0) environment.push_back(*variable);
  std::vector<char *> argv, envp;
  for (std::string &word : words) argv.push_back(word.data());
  for (std::string &variable : environment) envp.push_back(variable.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const std::string logName = log.string();
  const pid_t child = fork();
  if (child != 0) return child;
  const int file = open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(file, STDOUT_FILENO);
  dup2(file, STDERR_FILENO);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, stop == ignored ? SIG_IGN : SIG_DFL);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The first file the tool writes in a folder, with the child stopped at
// once; none if the child ends first. The poll's timeout only looks at the
// child now and then. In the codecs' folder that is OpenCV's own file, in
// the folder the tool makes there first.
fs::path stopAtFirstWrite(pid_t child, int &status, const fs::path &folder, bool codecs) {
  const int watch = inotify_init1(IN_CLOEXEC);
  EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  std::map<int, fs::path> watched;
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) {
      if (waitpid(child, &status, WNOHANG) != child) continue;
      close(watch);
      return {};
    }
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto *event = reinterpret_cast<const inotify_event *>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if (codecs && (event->mask & IN_ISDIR) != 0) {
        const int inner = inotify_add_watch(watch, (folder / name).c_str(), IN_MODIFY);
        watched[inner] = folder / name;
      } else if ((codecs && watched.count(event->wd) != 0) || (!codecs && name.rfind('.', 0) == 0)) {
        kill(child, SIGSTOP);
        close(watch);
        return (codecs ? watched[event->wd] : folder) / name;
      }
    }
  }
}

struct Interrupt {
  const char *name;
  int signal;
  bool ignoredAtStart;  // as under nohup: the run goes on
  const char *output;
  bool whileOpenCvEncodes;  // in a file of its own, in the codecs' folder
};

class ToolInterrupted : public Tool, public ::testing::WithParamInterface<Interrupt> {};

// The child is stopped as it starts to write and gets the signal then; a
// write that ends before the stop lands is tried again.
TEST_P(ToolInterrupted, WhileWriting) {
  const Interrupt &row = GetParam();
  cv::Mat picture;
  cv::resize(face(), picture, {3000, 2000});
  put(dir / "in.bmp", picture);
  const fs::path folder = dir / "out", output = folder / row.output;
  const std::string earlier = "an earlier picture\n";
  const std::vector<std::string> args{"render", bundle, (dir / "in.bmp").string(), output.string(), "--param",
                                      "Corvane_on=off"};
  for (int attempt = 0; attempt < 5; ++attempt) {
    put(output, earlier);
    const pid_t child = startTool(args, codecs(), dir / "log", row.ignoredAtStart ? row.signal : 0);
    ASSERT_GT(child, 0);
    int status = 0;
    const fs::path written = stopAtFirstWrite(child, status, row.whileOpenCvEncodes ? codecs() : folder,
                                              row.whileOpenCvEncodes);
    ASSERT_FALSE(written.empty()) << "the tool ended without writing: " << contents(dir / "log");
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    const bool caught = WIFSTOPPED(status) && fs::exists(written);
    if (caught) kill(child, row.signal);
    if (WIFSTOPPED(status)) {
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    if (!caught) continue;

    EXPECT_EQ(namesIn(folder), std::vector<std::string>{row.output});
    EXPECT_TRUE(fs::is_empty(codecs())) << namesIn(codecs()).at(0);
    if (row.ignoredAtStart) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(dir / "log");
      EXPECT_TRUE(contents(output) != earlier);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << contents(dir / "log");
      EXPECT_TRUE(contents(output) == earlier);
    }
    return;
  }
  FAIL() << "the write ended before the tool could be stopped, five times over";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ToolInterrupted,
    ::testing::Values(Interrupt{"Interrupt", SIGINT, false, "out.bmp", false},
                      Interrupt{"Terminate", SIGTERM, false, "out.bmp", false},
                      Interrupt{"HangUp", SIGHUP, false, "out.bmp", false},
                      Interrupt{"HangUpIgnoredAtStart", SIGHUP, true, "out.bmp", false},
                      // OpenCV encodes .pfm through a file of its own.
                      Interrupt{"TerminateWhileOpenCvEncodes", SIGTERM, false, "out.pfm", true}),
    [](const ::testing::TestParamInfo<Interrupt> &info) { return info.param.name; });

// ---- OpenCL ---------------------------------------------------------------------------

struct OpenClRun {
  const char *name;
  const char *environment;
  const char *said;
};

class ToolOpenCl : public Tool, public ::testing::WithParamInterface<OpenClRun> {};

// In one line, besides the frame's and the summary: nothing of OpenCV's own.
TEST_P(ToolOpenCl, SaysWhichDeviceRenders) {
  put(dir / "in.png", face());
  const std::vector<std::string> args{"render", bundle, (dir / "in.png").string(), (dir / "out.png").string(),
                                      "--param", "openclMode=on"};
  ToolRun tool = run(args, GetParam().environment);
  EXPECT_EQ(tool.exitCode, 0) << tool.err;
  EXPECT_EQ(tool.err.find(GetParam().said), 0u) << tool.err;
  EXPECT_EQ(lines(tool.err).size(), 3u) << tool.err;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ToolOpenCl,
    ::testing::Values(OpenClRun{"NoDevice", "OPENCV_OPENCL_DEVICE=disabled",
                                "GPU(OpenCL): no OpenCL device available, rendering on the CPU\n"},
                      // pocl reads an empty work-group size as 0 and aborts as it starts.
                      OpenClRun{"EmptyWorkGroupSizeCountsAsUnset",
                                "OPENCV_OPENCL_DEVICE=:CPU: POCL_MAX_WORK_GROUP_SIZE=", "GPU(OpenCL): OpenCL device "},
                      OpenClRun{"NoSuchDevice", "OPENCV_OPENCL_DEVICE=:GPU:nosuch",
                                "GPU(OpenCL): no OpenCL device available, rendering on the CPU\n"},
                      OpenClRun{"NoSuchPlatform", "OPENCV_OPENCL_DEVICE=nosuch::",
                                "GPU(OpenCL): no OpenCL device available, rendering on the CPU\n"}),
    [](const ::testing::TestParamInfo<OpenClRun> &info) { return info.param.name; });

}  // namespace

#endif  // VQ_TOOL_PATH

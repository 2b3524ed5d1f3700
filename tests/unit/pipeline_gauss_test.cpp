/*
 * Tests the box-filter approximation of a Gaussian blur from gauss_blur.h with OpenCL switched
 * off. boxesForGauss turns a sigma into three odd box widths. GaussBlurU, GaussBlurBox3bU and
 * GaussBlurBox4U run the boxes with reflect-101 borders, writing into the caller's result and
 * scratch matrices. The tests check the width table, then compare each blur bit for bit with the
 * same cv::blur passes done by hand. They also expect the sigma handed to a blur to be halved
 * before the widths are chosen.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "gauss_blur.h"

namespace {

using Widths = std::array<int, 3>;

class GaussCpu : public ::testing::Test {
 protected:
  // Forces the CPU path, so blurs can be compared exactly with cv::blur run on the host.
  void SetUp() override { cv::ocl::setUseOpenCL(false); }
};

// The fixed seed gives every test the same frame for the same arguments; the clone gives the
// device matrix its own data.
cv::UMat randomFrame(int rows, int cols, int type, double low, double high) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(12345);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m.getUMat(cv::ACCESS_READ).clone();
}

// NORM_INF is the largest difference over every pixel and channel, so 0 means the results are
// identical.
double maxAbsDiff(const cv::UMat &a, const cv::UMat &b) { return cv::norm(a, b, cv::NORM_INF); }

// The three square passes done by hand with the given widths.
cv::Mat threePasses(const cv::UMat &src, const Widths &w) {
  // `a` holds the first pass and then the third; each pass is centred and uses the same
  // reflect-101 border as the blurs under test.
  cv::Mat a, b, s = src.getMat(cv::ACCESS_READ);
  cv::blur(s, a, cv::Size(w[0], w[0]), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(a, b, cv::Size(w[1], w[1]), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::blur(b, a, cv::Size(w[2], w[2]), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  return a;
}

TEST_F(GaussCpu, BoxWidthTable) {
  struct Row {
    double sigma;
    Widths widths;
  };
  // Each sigma maps to three odd widths; for example, 5 gives 9, 9, 11, and 0.5 or less gives 1,
  // 1, 1, which is no blur at all.
  const std::vector<Row> table = {
      {0, {1, 1, 1}},         {0.5, {1, 1, 1}},        {1, {1, 1, 3}},          {1.25, {1, 3, 3}},
      {1.5, {3, 3, 3}},       {2, {3, 3, 5}},          {2.5, {5, 5, 5}},        {5, {9, 9, 11}},
      {11.4375, {23, 23, 23}}, {15.25, {29, 31, 31}}, {22.875, {45, 45, 47}}, {50, {99, 99, 101}},
  };
  for (const Row &row : table) {
    for (double sign : {1.0, -1.0}) {
      // The -7 sentinel makes any width left unwritten fail the comparison.
      Widths got{-7, -7, -7};
      // Negative sigmas are expected to give the same widths as positive ones.
      boxesForGauss(sign * row.sigma, got);
      EXPECT_EQ(got, row.widths) << "sigma " << sign * row.sigma;
    }
  }
}

// Each blur of the retouch, by the sigma it hands to G: the widths G uses,
// checked against three cv::blur passes done by hand.
TEST_F(GaussCpu, RetouchBlurWidthsAtBothScales) {
  struct Row {
    const char *blur;
    double gSigma;
    Widths widths;
  };
  const std::vector<Row> table = {
      // scale 1, "Auto" (Smoothness 30.5, Texture 5)
      {"detail", 5, {5, 5, 5}},
      {"low-pass", 30.5, {29, 31, 31}},
      {"reference", 3, {3, 3, 3}},
      {"wide, Auto", 45.75, {45, 45, 47}},
      {"mask, Auto", 22.875, {23, 23, 23}},
      // scale 1, "Manual" defaults (edgeWidth 50, borderBlur 25)
      {"wide, Manual", 50, {49, 49, 51}},
      {"mask, Manual", 25, {25, 25, 25}},
      // scale 0.5
      {"detail 0.5", 2.5, {1, 3, 3}},
      {"low-pass 0.5", 15.25, {15, 15, 15}},
      {"reference 0.5", 1.5, {1, 1, 3}},
      {"wide, Auto 0.5", 22.875, {23, 23, 23}},
      {"mask, Auto 0.5", 11.4375, {11, 11, 13}},
      {"wide, Manual 0.5", 25, {25, 25, 25}},
      {"mask, Manual 0.5", 12.5, {11, 13, 13}},
  };
  const cv::UMat src = randomFrame(40, 130, CV_32FC3, -0.5, 1.5);
  for (const Row &row : table) {
    Widths got;
    // Halving gSigma gives the widths the blur itself uses: G with sigma 30.5 uses the widths that
    // boxesForGauss gives for 15.25.
    boxesForGauss(row.gSigma * 0.5, got);
    EXPECT_EQ(got, row.widths) << row.blur;

    cv::UMat result(src.size(), src.type()), scratch(src.size(), src.type());
    // The result can match exactly only if the blur uses the same widths, order and borders as
    // threePasses.
    GaussBlurU(src, result, scratch, row.gSigma);
    EXPECT_EQ(maxAbsDiff(result, threePasses(src, row.widths).getUMat(cv::ACCESS_READ)), 0.0) << row.blur;
  }
}

TEST_F(GaussCpu, ResultLandsInCallersMatricesAndSourceIsKept) {
  for (int type : {CV_32FC3, CV_8UC3, CV_16UC1}) {
    const cv::UMat src = randomFrame(31, 47, type, 0, CV_MAT_DEPTH(type) == CV_32F ? 1.0 : 250.0);
    const cv::UMat before = src.clone();
    cv::UMat result(src.size(), src.type()), scratch(src.size(), src.type());
    // The buffer handle is kept, so the check below can tell whether the result was reallocated
    // rather than written in place.
    const void *resultData = result.handle(cv::ACCESS_READ);
    // Sigma 10 halves to 5, which gives widths 9, 9, 11.
    GaussBlurBox3bU(src, result, scratch, 10);
    EXPECT_EQ(result.handle(cv::ACCESS_READ), resultData) << "result re-created, caller would not see it";
    EXPECT_EQ(maxAbsDiff(src, before), 0.0);

    // widths 9, 9, 11: the scratch holds the second pass
    cv::Mat first, second;
    cv::blur(src.getMat(cv::ACCESS_READ), first, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(first, second, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    EXPECT_EQ(cv::norm(scratch.getMat(cv::ACCESS_READ), second, cv::NORM_INF), 0.0) << "type " << type;
    EXPECT_EQ(cv::norm(result.getMat(cv::ACCESS_READ), threePasses(src, {9, 9, 11}), cv::NORM_INF), 0.0);
  }
}

TEST_F(GaussCpu, SmallSigmaIsExactCopy) {
  const cv::UMat src = randomFrame(20, 33, CV_32FC3, -3, 3);
  // These sigmas halve to 0.5 or less, or to a negative value whose magnitude is at most 0.575, so
  // every width is 1 and the blur is an exact copy; sigma 2 halves to 1, which gives widths 1, 1,
  // 3.
  for (double sigma : {0.0, 1.0, 1.15, -1.0}) {
    cv::UMat result(src.size(), src.type()), scratch(src.size(), src.type());
    GaussBlurU(src, result, scratch, sigma);
    EXPECT_EQ(maxAbsDiff(result, src), 0.0) << sigma;
  }
  cv::UMat result(src.size(), src.type()), scratch(src.size(), src.type());
  GaussBlurU(src, result, scratch, 2.0);
  EXPECT_GT(maxAbsDiff(result, src), 0.0);
}

TEST_F(GaussCpu, SixPassFormSplitsEachSquareBox) {
  const cv::UMat src = randomFrame(37, 53, CV_32FC3, 0, 1);
  cv::UMat three(src.size(), src.type()), six(src.size(), src.type()), s3(src.size(), src.type()),
      s6(src.size(), src.type());
  GaussBlurBox3bU(src, three, s3, 10);
  GaussBlurBox4U(src, six, s6, 10);
  // In float, splitting each square box into a horizontal and a vertical pass changes only the
  // rounding.
  EXPECT_LT(maxAbsDiff(three, six), 1e-5);

  // widths 9, 9, 11: the scratch holds the fifth pass, horizontal 11
  cv::Mat m = src.getMat(cv::ACCESS_READ).clone(), t;
  for (int w : {9, 9}) {
    // Each square box of width w becomes a horizontal pass of w by 1, then a vertical pass of 1 by
    // w.
    cv::blur(m, t, cv::Size(w, 1), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(t, m, cv::Size(1, w), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  }
  cv::blur(m, t, cv::Size(11, 1), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  EXPECT_EQ(cv::norm(s6.getMat(cv::ACCESS_READ), t, cv::NORM_INF), 0.0);
  cv::blur(t, m, cv::Size(1, 11), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  EXPECT_EQ(cv::norm(six.getMat(cv::ACCESS_READ), m, cv::NORM_INF), 0.0);

  // On 8-bit every one-dimensional pass rounds, so the forms part ways.
  const cv::UMat src8 = randomFrame(37, 53, CV_8UC1, 0, 256);
  cv::UMat a(src8.size(), src8.type()), b(src8.size(), src8.type()), sa(src8.size(), src8.type()),
      sb(src8.size(), src8.type());
  GaussBlurBox3bU(src8, a, sa, 10);
  GaussBlurBox4U(src8, b, sb, 10);
  // 8-bit rounding after each pass makes the two forms differ, but by no more than 3 levels.
  EXPECT_GT(maxAbsDiff(a, b), 0.0);
  EXPECT_LE(maxAbsDiff(a, b), 3.0);
}

}  // namespace

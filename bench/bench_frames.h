// Frames, host images and settings the benchmarks share.
#ifndef VQ_BENCH_FRAMES_H
#define VQ_BENCH_FRAMES_H

#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencl_environment.h"
#include "standin.h"

// Smooth shapes with grain, blue-green-red floats in 0..1.
inline cv::Mat makeFrame(int width, int height) {
  cv::RNG rng(7);
  cv::Mat coarse(height / 40 + 2, width / 40 + 2, CV_32FC3), frame, noise(height, width, CV_32FC3);
  rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::resize(coarse, frame, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  rng.fill(noise, cv::RNG::UNIFORM, -0.03, 0.03);
  return frame + noise;
}

// One frame per size for the whole run.
inline const cv::Mat &frameOf(int width, int height) {
  static std::map<std::pair<int, int>, cv::Mat> frames;
  cv::Mat &frame = frames[{width, height}];
  if (frame.empty()) frame = makeFrame(width, height);
  return frame;
}

// Source and output images of the frame's size, float RGBA, the frame in
// the source (alpha 1); kept between runs of the same size.
inline void prepareImages(standin::Instance &fx, int width, int height) {
  standin::Clip &source = fx.clip(kOfxImageEffectSimpleSourceClipName);
  if (source.image() != nullptr && source.image()->width() == width && source.image()->height() == height) return;
  standin::ImageLayout layout;
  layout.bounds = {0, 0, width, height};
  fx.clip(kOfxImageEffectOutputClipName).clearImage();
  source.clearImage();
  standin::HostImage &image = source.setImage(layout);
  cv::Mat rgba;
  cv::cvtColor(frameOf(width, height), rgba, cv::COLOR_BGR2RGBA);
  auto *base = static_cast<unsigned char *>(image.data());
  for (int k = 0; k < height; ++k)
    std::memcpy(base + static_cast<std::ptrdiff_t>(k) * image.rowBytes(), rgba.ptr(k), rgba.cols * rgba.elemSize());
  fx.clip(kOfxImageEffectOutputClipName).setImage(layout);
}

// The process's minor page faults so far: fresh memory pages it touched.
inline long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

#endif

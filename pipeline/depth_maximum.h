// The largest value of a matrix depth as the pipeline sees it: integer depths
// span their range, every other depth (float) is 0..1 and never normalised.
#ifndef VQ_DEPTH_MAXIMUM_H
#define VQ_DEPTH_MAXIMUM_H

#include <opencv2/core.hpp>

inline double depthMaximum(int depth) {
  if (depth == CV_8U) return 255.0;
  if (depth == CV_16U) return 65535.0;
  return 1.0;
}

#endif

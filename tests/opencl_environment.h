// The OpenCL device the tests and benchmarks run on, set before main: OpenCV
// takes a CPU device (pocl) only when asked and reads this when it first
// initialises OpenCL; pocl needs smaller work groups for wide boxes. Values
// given in the environment win.
#ifndef VQ_OPENCL_ENVIRONMENT_H
#define VQ_OPENCL_ENVIRONMENT_H

#include "environment.h"

inline const bool kOpenClEnvironment = [] {
  standin::setEnvironmentDefault("OPENCV_OPENCL_DEVICE", ":CPU:");
  standin::setEnvironmentDefault("POCL_MAX_WORK_GROUP_SIZE", "256");
  return true;
}();

#endif

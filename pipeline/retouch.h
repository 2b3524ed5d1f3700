// The retouch core: frequency separation with an edge mask, behind the
// effect's on/off switch.
#ifndef VQ_RETOUCH_H
#define VQ_RETOUCH_H

#include <opencv2/core.hpp>

class VelmarkParam;

// Source: three channels (blue, green, red). Destination: created by the
// caller with the source's size and type, or made to share the source's
// pixels when the effect is switched off.
void Render_core(cv::UMat source, cv::UMat &destination, VelmarkParam *params);

// Whether OpenCV's default OpenCL device survives Render_core on a frame of
// this size (box_filter_device.h); a render it would not survive must take
// the CPU road.
bool openClSurvivesRender(cv::Size frame, VelmarkParam *params);

void velmarkU(cv::UMat &source, cv::UMat &destination, VelmarkParam *params, bool unused);

#endif

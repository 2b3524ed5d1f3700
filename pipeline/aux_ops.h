// Further image operations of the pipeline module.
#ifndef VQ_AUX_OPS_H
#define VQ_AUX_OPS_H

#include <opencv2/core.hpp>

// Outputs are UMat headers passed by value, so each destination must already have the result's
// size and type for the caller to see it.
void MedianBlurFixU(cv::UMat source, cv::UMat destination, int aperture);
void dilateU(cv::UMat source, cv::UMat destination, double size);
void differenceKeyerU(cv::UMat first, cv::UMat second, cv::UMat *key, double gain, double offset);
void alphaBlendU(cv::UMat first, cv::UMat second, cv::UMat alpha, cv::UMat destination);

#endif

#include "retouch.h"

void Render_core(cv::UMat source, cv::UMat &destination, VelmarkParam *) { destination = source; }

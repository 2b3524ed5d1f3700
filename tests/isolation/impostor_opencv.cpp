// Another OpenCV in the host's process, reduced to the point: some of the
// functions the retouch calls, under OpenCV's own names and signatures, that
// stop the process when anything calls them.
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {
[[noreturn]] void called(const char *name) {
  std::fprintf(stderr, "impostor %s called: a call meant for the bundle's own OpenCV reached another one\n", name);
  std::abort();
}
}  // namespace

namespace cv {

void blur(InputArray, OutputArray, Size, Point, int) { called("cv::blur"); }
double threshold(InputArray, OutputArray, double, double, int) { called("cv::threshold"); }
void split(InputArray, OutputArrayOfArrays) { called("cv::split"); }
void merge(InputArrayOfArrays, OutputArray) { called("cv::merge"); }

}  // namespace cv

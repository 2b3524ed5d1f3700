// Dividing a frame's work into horizontal bands that run on OpenCV's worker
// threads. Band edges follow from the frame's height alone, never from the
// number of threads, so a frame comes out the same on any number of cores.
#ifndef VQ_FRAME_BANDS_H
#define VQ_FRAME_BANDS_H

#include <exception>
#include <functional>

#include <opencv2/core.hpp>

// WholeFrame is the reference: every operation on whole matrices from the
// calling thread. Banded (the default) divides each pass into row bands.
enum class FrameWork { WholeFrame, Banded };

void setFrameWork(FrameWork work);
FrameWork frameWork();

// Rows per band; 0 (the default) chooses them from the frame's height.
void setBandRows(int rows);
// The band height used for a frame of this many rows.
int bandRowsFor(int rows);

// Calls step once per band of a frame of `rows` rows, the bands spread over
// OpenCV's workers, and returns when every band is done. With chunkRows > 0
// each band is handed over in runs of that many rows (for element-wise
// steps, whose matrices then stay in cache from one step to the next). With
// WholeFrame: one call with cv::Range(0, rows) on the calling thread.
// When no worker thread can be started, the bands not yet done run on the
// calling thread, so the frame still comes out whole and the same.
void forEachBand(int rows, const std::function<void(const cv::Range &)> &step, int chunkRows = 0);

// The error OpenCV's workers (TBB's) raise in the calling thread when one of
// them cannot be started (no memory for its stack, a thread limit): a
// shortage of resources, not a fault.
bool isThreadStartFailure(const std::exception &e);

#endif

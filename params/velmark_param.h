// The effect's parameter record: builds and owns every parameter element and
// is the one table of every host-visible name, label, hint and range.
#ifndef VQ_VELMARK_PARAM_H
#define VQ_VELMARK_PARAM_H

#include <vector>

#include "ui_element.h"

class VelmarkParam {
 public:
  VelmarkParam();
  ~VelmarkParam();
  VelmarkParam(const VelmarkParam &) = delete;
  VelmarkParam &operator=(const VelmarkParam &) = delete;

  std::vector<uiElement *> uiList;       // defined to the host, in definition order; not owned
  std::vector<uiElement *> elementList;  // every element, in creation order; owned

  uiGroup *componentSkinDetail;
  uiFloatSlider *Smoothness;
  uiFloatSlider *Texture;
  uiFloatSlider *TextureTransparency;
  uiGroup *componentEdgeDetect;
  uiPullDownChoice *EdgeDetectMode;
  uiCheckBox *showMask;
  uiFloatSlider *edgeWidth;
  uiFloatSlider *borderBlur;
  uiFloatSlider *threshold;
  uiCheckBox *concealerShowMask;
  uiCheckBox *openclMode;
  uiCheckBox *Corvane_on;
  uiGroup *componentConcealer;
  uiCheckBox *concealerOn;
  uiPullDownChoice *concealerShift;
  uiFloatSlider *concealerSize;
  uiCheckBox *chromaMode;
  uiColorPick *skinRGB1;
  uiColorPick *skinRGB2;
  uiCheckBox *bilateralMode;
  uiIntegerSlider *bilateralDiameter;
  uiFloatSlider *bilateralSigmaC;
  uiFloatSlider *bilateralSigmaS;
  uiGroup *advancedGroup;
  uiGroup *experimentalGroup;
  uiPage *page;

  double renderScale = 1.0;

 private:
  template <typename T, typename... Args>
  T *build(Args &&...args);
};

// The process-wide record, built at load; it only defines the parameters.
extern VelmarkParam gVelmarkParam;

// Option indices of "EdgeDetectMode".
enum EdgeDetectModeOption { kEdgeModeAuto = 0, kEdgeModeManual = 1, kEdgeModeOff = 2 };

#endif

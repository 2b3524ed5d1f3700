// The per-instance record the host keeps for us in "OfxPropInstanceData".
#ifndef VQ_INSTANCE_H
#define VQ_INSTANCE_H

#include "ofx_api.h"

class VelmarkParam;

struct MyInstanceData {
  bool isGeneralContext;
  VelmarkParam *params;  // owned
  OfxImageClipHandle sourceClip;
  OfxImageClipHandle outputClip;
};

// Null when the host holds no record for the effect.
MyInstanceData *getMyInstanceData(OfxImageEffectHandle effect);

#endif

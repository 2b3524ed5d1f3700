#include "actions.h"

OfxStatus render(OfxImageEffectHandle, OfxPropertySetHandle, OfxPropertySetHandle) { return kOfxStatFailed; }

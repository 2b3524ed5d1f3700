// The module's only exported symbols (see exports.map).
#include "actions.h"

extern "C" __attribute__((visibility("default"))) OfxPlugin *OfxGetPlugin(int nth) {
  startAfreshAfterUnload();
  return nth == 0 ? &basicPlugin : nullptr;
}

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
  startAfreshAfterUnload();
  return 1;
}

#include "stays_loaded.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<bool> gKept{false};
}  // namespace

void keepModuleLoaded() {
  // Once per mapping of the module; the host's own handle is untouched.
  static const bool kept = [] {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&keepModuleLoaded), &self) == 0 || self.dli_fname == nullptr) return false;
    return dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  gKept = kept;
}

bool moduleKeptLoaded() { return gKept; }

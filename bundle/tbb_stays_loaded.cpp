// Linked into the module only when it carries OpenCV inside.
//
// OpenCV's parallel loops run on TBB's worker threads, which live as long as
// the process. When the module is the only user of libtbb, unloading the
// module would unmap libtbb under those threads and the host would crash
// (at the next unload or at exit). The shared OpenCV cannot be unloaded and
// so kept libtbb loaded; here libtbb alone is kept, and the module itself
// still unloads, so that a load after an unload starts afresh.
#include <dlfcn.h>

#include <oneapi/tbb/version.h>

namespace {

[[maybe_unused]] const bool kTbbStaysLoaded = [] {
  Dl_info tbb{};
  if (dladdr(reinterpret_cast<void *>(&TBB_runtime_version), &tbb) == 0 || tbb.dli_fname == nullptr) return false;
  // The library is loaded already; RTLD_NODELETE keeps it for good.
  return dlopen(tbb.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}();

}  // namespace

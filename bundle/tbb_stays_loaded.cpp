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

#define VQ_TEXT(x) #x
#define VQ_TEXT_OF(x) VQ_TEXT(x)

namespace {

// Found by its soname, not through one of its symbols: older TBBs, which
// hosts load before their plug-ins, define the same unversioned names, and
// a lookup would find theirs.
constexpr char kOurTbb[] = "libtbb.so." VQ_TEXT_OF(__TBB_BINARY_VERSION);

// The module needs it, so it is loaded already; RTLD_NODELETE keeps it for good.
[[maybe_unused]] const bool kTbbStaysLoaded =
    dlopen(kOurTbb, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;

}  // namespace

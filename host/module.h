// Loading an OFX binary the way hosts do: the bundle folder
// `X.ofx.bundle` names the binary `X.ofx.bundle/Contents/Linux-x86-64/X.ofx`;
// it is opened with dlopen(RTLD_LAZY | RTLD_LOCAL) and must export
// OfxGetNumberOfPlugins and OfxGetPlugin.
//
//   standin::Module module(VQ_BUNDLE_PATH);   // throws standin::LoadError
//   OfxPlugin *record = module.plugin(0);
//   module.close();                            // or let the destructor dlclose
#ifndef VQ_STANDIN_MODULE_H
#define VQ_STANDIN_MODULE_H

#include <stdexcept>
#include <string>

#include "ofx_api.h"

namespace standin {

// A bundle or binary that cannot be used; what() is one line.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The binary inside a bundle folder (a path ending in ".bundle", with or
// without a trailing '/'); any other path is returned unchanged.
std::string binaryPathFor(const std::string &bundleOrBinary);

class Module {
 public:
  explicit Module(const std::string &bundleOrBinary);
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;
  ~Module();

  const std::string &path() const { return path_; }
  int numberOfPlugins() const { return numberOfPlugins_(); }
  OfxPlugin *plugin(int nth) const { return getPlugin_(nth); }
  // dlsym on the module; null when absent.
  void *symbol(const char *name) const;
  bool isOpen() const { return handle_ != nullptr; }
  void close();

 private:
  std::string path_;
  void *handle_ = nullptr;
  OfxGetPluginFn getPlugin_ = nullptr;
  OfxGetNumberOfPluginsFn numberOfPlugins_ = nullptr;
};

}  // namespace standin

#endif

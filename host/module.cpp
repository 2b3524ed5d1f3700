/*
 * Turns a bundle folder path into the path of its Linux-x86-64 binary, checks that the folder and
 * binary exist, then opens the binary with dlopen and resolves the two required entry points. On
 * any failure the constructor throws LoadError, after closing the library if it was already
 * opened. close() drops the handle and both function pointers.
 */
#include "module.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace standin {

namespace {
bool endsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isDirectory(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}
}  // namespace

std::string binaryPathFor(const std::string &bundleOrBinary) {
  std::string folder = bundleOrBinary;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!endsWith(folder, ".bundle")) return bundleOrBinary;
  std::string::size_type slash = folder.find_last_of('/');
  std::string name = folder.substr(slash == std::string::npos ? 0 : slash + 1);
  // Example: "/p/X.ofx.bundle/" becomes folder "/p/X.ofx.bundle" and name "X.ofx", giving
  // "/p/X.ofx.bundle/Contents/Linux-x86-64/X.ofx".
  name.resize(name.size() - std::string(".bundle").size());
  return folder + "/Contents/Linux-x86-64/" + name;
}

Module::Module(const std::string &bundleOrBinary) : path_(binaryPathFor(bundleOrBinary)) {
  if (!exists(bundleOrBinary)) throw LoadError("no such bundle or binary: " + bundleOrBinary);
  // An unchanged path means no ".bundle" suffix was found, so a directory here cannot be a binary.
  if (path_ == bundleOrBinary && isDirectory(path_))
    throw LoadError("not an OFX bundle (no .bundle suffix): " + bundleOrBinary);
  if (!exists(path_)) throw LoadError("bundle has no Linux-x86-64 binary: " + path_);

  handle_ = ::dlopen(path_.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror can return null, so a fixed text stands in for the reason.
    const char *why = ::dlerror();
    throw LoadError("cannot load " + path_ + ": " + (why != nullptr ? why : "dlopen failed"));
  }
  getPlugin_ = reinterpret_cast<OfxGetPluginFn>(symbol("OfxGetPlugin"));
  numberOfPlugins_ = reinterpret_cast<OfxGetNumberOfPluginsFn>(symbol("OfxGetNumberOfPlugins"));
  if (getPlugin_ == nullptr || numberOfPlugins_ == nullptr) {
    // The missing name is chosen before close() clears both pointers.
    std::string missing = getPlugin_ == nullptr ? "OfxGetPlugin" : "OfxGetNumberOfPlugins";
    close();
    throw LoadError(path_ + " does not export " + missing);
  }
}

Module::~Module() { close(); }

void *Module::symbol(const char *name) const { return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr; }

void Module::close() {
  // Resetting to null makes a second close(), or the destructor after close(), do nothing.
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  getPlugin_ = nullptr;
  numberOfPlugins_ = nullptr;
}

}  // namespace standin

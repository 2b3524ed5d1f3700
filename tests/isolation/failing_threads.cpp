// Preloaded into a child process: pthread_create answers EAGAIN, as under an
// address-space or thread limit, while the switch is on.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> gFail{false};
std::atomic<int> gRefused{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void vqFailThreads(int on) { gFail = on != 0; }
extern "C" __attribute__((visibility("default"))) int vqRefusedThreads() { return gRefused; }

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                                                      void *(*start)(void *), void *arg) {
  using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (gFail) {
    ++gRefused;
    return EAGAIN;
  }
  return next(thread, attr, start, arg);
}

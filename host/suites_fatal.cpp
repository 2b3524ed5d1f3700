#include <cstdio>
#include <cstdlib>

#include "suites.h"

namespace standin {
namespace {
// Suites the plug-in is documented never to call: a call is a fault in the
// plug-in, reported loudly rather than answered.
template <int Suite, int Member>
void fatal() {
  static const char *const names[] = {kOfxMemorySuite, kOfxMultiThreadSuite, kOfxMessageSuite, kOfxInteractSuite};
  std::fprintf(stderr, "stand-in host: the plug-in called member %d of %s, which it must never call\n", Member,
               names[Suite]);
  std::abort();
}
}  // namespace

const AnyFunction kMemorySuiteV1[2] = {fatal<0, 0>, fatal<0, 1>};
const AnyFunction kMultiThreadSuiteV1[9] = {fatal<1, 0>, fatal<1, 1>, fatal<1, 2>, fatal<1, 3>, fatal<1, 4>,
                                            fatal<1, 5>, fatal<1, 6>, fatal<1, 7>, fatal<1, 8>};
const AnyFunction kMessageSuiteV1[1] = {fatal<2, 0>};
const AnyFunction kInteractSuiteV1[3] = {fatal<3, 0>, fatal<3, 1>, fatal<3, 2>};

}  // namespace standin

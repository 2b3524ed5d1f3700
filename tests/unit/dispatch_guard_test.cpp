// The dispatcher's guard and the suite pointers, seen from inside the
// plug-in (static library) with the stand-in host.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include "actions.h"
#include "host_suites.h"
#include "ofx_exceptions.h"
#include "standin.h"
#include "status_guard.h"

namespace {

// One row of the table: a label for the failure message, the handler the guard runs, and the
// status the guard must return.
struct GuardCase {
  const char *what;
  std::function<OfxStatus()> handler;
  OfxStatus expected;
};

class GuardMapping : public ::testing::TestWithParam<GuardCase> {};

// runGuarded calls the handler and turns a returned status or anything thrown into a status. It
// must never let an exception escape.
TEST_P(GuardMapping, TurnsWhatTheHandlerLetsOutIntoAStatus) {
  EXPECT_EQ(runGuarded(GetParam().handler), GetParam().expected) << GetParam().what;
}

// This type has no standard base class, so it can reach only a catch-all.
struct Unrelated {};

// Memory errors come from std::bad_alloc and its subclasses, from cv::Exception with StsNoMem,
// from the UMat allocator's assertion and from pthread_create failures. A thrown int passes
// through as the status; 1000 is the value OFX gives kOfxStatErrImageFormat. Everything else
// becomes kOfxStatErrUnknown.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, GuardMapping,
    ::testing::Values(
        GuardCase{"a returned status passes through", [] { return kOfxStatReplyDefault; }, kOfxStatReplyDefault},
        GuardCase{"std::bad_alloc", []() -> OfxStatus { throw std::bad_alloc(); }, kOfxStatErrMemory},
        GuardCase{"a subclass of std::bad_alloc", []() -> OfxStatus { throw std::bad_array_new_length(); },
                  kOfxStatErrMemory},
        GuardCase{"cv::Exception",
                  []() -> OfxStatus { throw cv::Exception(cv::Error::StsBadArg, "bad", "f", "file", 1); },
                  kOfxStatErrUnknown},
        GuardCase{"cv::Exception for memory OpenCV could not allocate",
                  []() -> OfxStatus { throw cv::Exception(cv::Error::StsNoMem, "no memory", "f", "file", 1); },
                  kOfxStatErrMemory},
        GuardCase{"cv::Exception for the failed check of cv::UMat::create's allocator",
                  []() -> OfxStatus {
                    // The assertion text and function mark an allocation failure here. The next
                    // case has the same StsAssert code with other text and stays unknown, so the
                    // code alone does not decide the mapping.
                    throw cv::Exception(cv::Error::StsAssert, "u != 0", "create", "umatrix.cpp", 710);
                  },
                  kOfxStatErrMemory},
        GuardCase{"cv::Exception for a failed assertion",
                  []() -> OfxStatus { throw cv::Exception(cv::Error::StsAssert, "x > 0", "f", "file", 1); },
                  kOfxStatErrUnknown},
        GuardCase{"std::runtime_error", []() -> OfxStatus { throw std::runtime_error("x"); }, kOfxStatErrUnknown},
        GuardCase{"a worker thread that cannot be started",
                  []() -> OfxStatus {
                    // The message names the function that failed, and only the pthread_create
                    // failure counts as memory. A pthread_attr_setstacksize failure in the next
                    // case stays unknown.
                    throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable");
                  },
                  kOfxStatErrMemory},
        GuardCase{"another failure of the thread library",
                  []() -> OfxStatus { throw std::runtime_error("pthread_attr_setstacksize has failed: Invalid argument"); },
                  kOfxStatErrUnknown},
        GuardCase{"the int 7", []() -> OfxStatus { throw 7; }, 7},
        GuardCase{"the int 1000", []() -> OfxStatus { throw 1000; }, kOfxStatErrImageFormat},
        GuardCase{"OfxuStatusException keeps nothing of its status",
                  []() -> OfxStatus { throw OfxuStatusException(kOfxStatErrImageFormat); }, kOfxStatErrUnknown},
        GuardCase{"OfxuNoImageException", []() -> OfxStatus { throw OfxuNoImageException(); }, kOfxStatErrUnknown},
        GuardCase{"an unrelated type", []() -> OfxStatus { throw Unrelated(); }, kOfxStatErrUnknown},
        GuardCase{"a string literal", []() -> OfxStatus { throw "text"; }, kOfxStatErrUnknown}));

// Every test here starts from a plug-in that has no host and no suites.
class SuitePointers : public ::testing::Test {
 protected:
  // TearDown drops the host record because that record belongs to this fixture's host, which is
  // destroyed with the fixture.
  void SetUp() override { forgetHostSuites(); }
  void TearDown() override { setHostFunc(nullptr); }

  // The seven suite globals the describe action fills.
  static bool allNull() {
    return !gEffectHost && !gPropHost && !gParamHost && !gMemoryHost && !gThreadHost && !gMessageSuite &&
           !gInteractHost;
  }

  // host must be declared before descriptor because descriptor's initialiser uses it, and members
  // are built in declaration order.
  standin::Host host;
  standin::Effect descriptor{host, standin::Effect::Kind::Descriptor, "", "descriptor"};
};

// Without a host record, describe fails before fetching anything. The empty log shows that no host
// function was called.
TEST_F(SuitePointers, DescribeWithoutHostRecordTouchesNoPointer) {
  EXPECT_EQ(pluginMain(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr), kOfxStatErrMissingHostFeature);
  EXPECT_TRUE(allNull());
  EXPECT_EQ(host.log().size(), 0u);
}

// Load and unload accept null handles and succeed with no host set. The second half checks that
// after a describe they neither refetch nor clear the stored pointers.
TEST_F(SuitePointers, LoadAndUnloadNeedNoHostAndLeavePointersAlone) {
  EXPECT_EQ(pluginMain(kOfxActionLoad, nullptr, nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(pluginMain(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
  EXPECT_TRUE(allNull());

  setHostFunc(host.record());
  ASSERT_EQ(pluginMain(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr), kOfxStatOK);
  const void *before[] = {gEffectHost, gPropHost, gParamHost, gMemoryHost, gThreadHost, gMessageSuite, gInteractHost};
  // The log is cleared so that the size check further down counts only calls made by load and
  // unload.
  host.log().clear();
  EXPECT_EQ(pluginMain(kOfxActionLoad, nullptr, nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(pluginMain(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
  const void *after[] = {gEffectHost, gPropHost, gParamHost, gMemoryHost, gThreadHost, gMessageSuite, gInteractHost};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(before[i], after[i]) << "pointer " << i;
  EXPECT_EQ(host.log().size(), 0u) << "load and unload call no host function";
}

// Each describe stores the host's version-1 table for all seven suites.
TEST_F(SuitePointers, EveryDescribeFetchesAgain) {
  setHostFunc(host.record());
  ASSERT_EQ(pluginMain(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(gEffectHost, host.suite(kOfxImageEffectSuite, 1));
  EXPECT_EQ(gPropHost, host.suite(kOfxPropertySuite, 1));
  EXPECT_EQ(gParamHost, host.suite(kOfxParameterSuite, 1));
  EXPECT_EQ(static_cast<const void *>(gMemoryHost), host.suite(kOfxMemorySuite, 1));
  EXPECT_EQ(static_cast<const void *>(gThreadHost), host.suite(kOfxMultiThreadSuite, 1));
  EXPECT_EQ(static_cast<const void *>(gMessageSuite), host.suite(kOfxMessageSuite, 1));
  EXPECT_EQ(static_cast<const void *>(gInteractHost), host.suite(kOfxInteractSuite, 1));

  // Withholding the two optional suites still lets describe succeed. The refetch overwrites their
  // old pointers with null, while the others stay set.
  host.withholdSuite(kOfxMessageSuite);
  host.withholdSuite(kOfxInteractSuite);
  ASSERT_EQ(pluginMain(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(gMessageSuite, nullptr);
  EXPECT_EQ(gInteractHost, nullptr);
  EXPECT_NE(gMemoryHost, nullptr);

  // A required suite gone: all seven are still fetched and stored.
  host.offerAllSuites();
  // With the thread suite missing, describe reports the missing feature. The message and interact
  // suites, offered again just above, are still stored, so the fetches finish before the result is
  // decided.
  host.withholdSuite(kOfxMultiThreadSuite);
  EXPECT_EQ(pluginMain(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr), kOfxStatErrMissingHostFeature);
  EXPECT_EQ(gThreadHost, nullptr);
  EXPECT_NE(gMessageSuite, nullptr);
  EXPECT_NE(gInteractHost, nullptr);
}

}  // namespace

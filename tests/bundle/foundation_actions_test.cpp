// The bundle's main entry as a host drives it: the suite fetch on describe,
// actions it does not handle, and failures turned into statuses.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin.h"

namespace {

// The order in which describe fetches the seven suites.
const std::vector<std::string> kFetchOrder = {kOfxImageEffectSuite,  kOfxPropertySuite, kOfxParameterSuite,
                                              kOfxMemorySuite,       kOfxMultiThreadSuite, kOfxMessageSuite,
                                              kOfxInteractSuite};

// Returns, in log order, every logged call whose target equals the given label; the describe tests
// use it to see whether anything at all was done on the "descriptor" effect.
std::vector<standin::Call> callsOn(standin::Host &host, const std::string &target) {
  return host.log().select(
      [&](const standin::Call &call) { return call.target == target; });
}

// One describe scenario: the suites the host refuses to hand out, and the status describe must
// then return; an empty list means every suite is offered.
struct WithheldCase {
  std::vector<std::string> withheld;
  OfxStatus expected;
};

class WithheldSuites : public ::testing::TestWithParam<WithheldCase> {};

TEST_P(WithheldSuites, DecideWhetherDescribeGoesOn) {
  standin::Host host;
  // Withholding is set on the host before the Plugin exists, so the suites are already missing
  // when describe runs after load.
  for (const std::string &name : GetParam().withheld) host.withholdSuite(name);
  standin::Plugin plugin(host, VQ_BUNDLE_PATH);
  ASSERT_EQ(plugin.load(), kOfxStatOK);
  EXPECT_EQ(plugin.describe(), GetParam().expected);

  // All seven are asked for, at version 1 on the host's own set, every time.
  auto fetches = host.log().select("fetchSuite");
  // The count is seven even when the first suite is withheld, so describe asks for every suite
  // before it decides and does not stop at the first missing one.
  ASSERT_EQ(fetches.size(), kFetchOrder.size());
  for (size_t i = 0; i < fetches.size(); ++i) {
    EXPECT_EQ(fetches[i].name, kFetchOrder[i]);
    EXPECT_EQ(fetches[i].index, 1);
    EXPECT_EQ(fetches[i].target, "host");
  }
  // refused is true only for the five required suites; the message and interact suites are
  // optional, so withholding either or both still lets describe succeed.
  bool refused = GetParam().expected != kOfxStatOK;
  EXPECT_EQ(callsOn(host, "descriptor").empty(), refused) << "the effect is described only when the suites are there";
  // The multiple-clip-depths read is made exactly once, and only after the suite check has passed.
  EXPECT_EQ(host.log().count("propGetInt", kOfxImageEffectPropSupportsMultipleClipDepths), refused ? 0u : 1u);
}

// The first five names in kFetchOrder each refuse describe on their own; the last two, alone or
// together, leave it at OK.
INSTANTIATE_TEST_SUITE_P(
    Describe, WithheldSuites,
    ::testing::Values(WithheldCase{{}, kOfxStatOK}, WithheldCase{{kOfxImageEffectSuite}, kOfxStatErrMissingHostFeature},
                      WithheldCase{{kOfxPropertySuite}, kOfxStatErrMissingHostFeature},
                      WithheldCase{{kOfxParameterSuite}, kOfxStatErrMissingHostFeature},
                      WithheldCase{{kOfxMemorySuite}, kOfxStatErrMissingHostFeature},
                      WithheldCase{{kOfxMultiThreadSuite}, kOfxStatErrMissingHostFeature},
                      WithheldCase{{kOfxMessageSuite}, kOfxStatOK}, WithheldCase{{kOfxInteractSuite}, kOfxStatOK},
                      WithheldCase{{kOfxMessageSuite, kOfxInteractSuite}, kOfxStatOK}));

// Four describes on one Plugin without load; each withholding stays in force on the host until
// offerAllSuites puts everything back.
TEST(Describe, FetchesAnewEachTime) {
  standin::Host host;
  standin::Plugin plugin(host, VQ_BUNDLE_PATH);
  ASSERT_EQ(plugin.describe(), kOfxStatOK);
  host.withholdSuite(kOfxMessageSuite);
  ASSERT_EQ(plugin.describe(), kOfxStatOK);
  host.withholdSuite(kOfxMemorySuite);
  EXPECT_EQ(plugin.describe(), kOfxStatErrMissingHostFeature);
  host.offerAllSuites();
  EXPECT_EQ(plugin.describe(), kOfxStatOK);

  auto fetches = host.log().select("fetchSuite");
  // Four rounds of seven fetches, so fetch k of round r sits at index 7 * r + k.
  ASSERT_EQ(fetches.size(), 4 * kFetchOrder.size());
  // Index 5 is the message suite in round 0 (offered), 12 the message suite in round 1 (null), 17
  // the memory suite in round 2 (null) and 24 the memory suite in round 3 (offered again); suite
  // pointers are therefore fetched again on every describe, not kept from an earlier one.
  EXPECT_EQ(fetches[5].value, "offered");
  EXPECT_EQ(fetches[7 + 5].value, "null");
  EXPECT_EQ(fetches[14 + 3].value, "null");
  EXPECT_EQ(fetches[21 + 3].value, "offered");
}

// Names that only resemble an action the plug-in handles, and actions it
// leaves to the host.
std::vector<std::string> unhandledActions() {
  // Real actions the plug-in leaves to the host, plus the empty name and a handled name with a
  // leading space.
  std::vector<std::string> names = {"OfxActionPurgeCaches",
                                    "OfxActionSyncPrivateData",
                                    "OfxActionBeginInstanceChanged",
                                    "OfxActionEndInstanceChanged",
                                    "OfxActionBeginInstanceEdit",
                                    "OfxActionEndInstanceEdit",
                                    "OfxImageEffectActionBeginSequenceRender",
                                    "OfxImageEffectActionEndSequenceRender",
                                    "OfxImageEffectActionGetFramesNeeded",
                                    "OfxImageEffectActionGetOutputColourspace",
                                    "",
                                    " OfxActionDescribe"};
  // Each handled action yields three near misses: an "s" appended, its last character dropped, and
  // all of it lower-cased; kOfxActionDescribe gives "OfxActionDescribes", "OfxActionDescrib" and
  // "ofxactiondescribe".
  for (std::string handled :
       {kOfxActionDescribe, kOfxImageEffectActionDescribeInContext, kOfxActionLoad, kOfxActionUnload,
        kOfxActionCreateInstance, kOfxActionDestroyInstance, kOfxImageEffectActionIsIdentity,
        kOfxImageEffectActionRender, kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionGetRegionsOfInterest, kOfxImageEffectActionGetClipPreferences,
        kOfxActionInstanceChanged, kOfxImageEffectActionGetTimeDomain}) {
    names.push_back(handled + "s");
    names.push_back(handled.substr(0, handled.size() - 1));
    std::string lower = handled;
    // The cast to unsigned char keeps tolower defined for bytes that a signed char would hold as
    // negative.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  // All upper case and a single letter in lower case show that names are matched case-sensitively.
  names.push_back("OFXACTIONDESCRIBE");
  names.push_back("OfxActiondescribe");
  return names;
}

// The session creates an instance in the filter context; the log is cleared after the two property
// sets are made, so only calls made during dispatch are counted.
TEST(Dispatch, AnswersReplyDefaultToEveryOtherNameAndTouchesNothing) {
  standin::Session session(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);
  standin::PropertySet in(&session.host, "in"), out(&session.host, "out");
  session.host.log().clear();
  for (const std::string &name : unhandledActions()) {
    EXPECT_EQ(session.instance->action(name.c_str(), &in, &out), kOfxStatReplyDefault) << '"' << name << '"';
  }
  // No logged call at all means an unhandled name is answered before any host function is reached.
  EXPECT_EQ(session.host.log().size(), 0u);
  // Nothing is written to outArgs, so the host's own defaults stand.
  EXPECT_TRUE(out.names().empty());
  EXPECT_TRUE(session.host.errors().empty());
}

// One throw scenario: a label for failure messages, a callable that throws, and the status
// describe must return.
struct ThrowCase {
  const char *what;
  std::function<void()> raise;
  OfxStatus expected;
};

class HostThrows : public ::testing::TestWithParam<ThrowCase> {};

struct Unrelated {};

// The host's own suite function throws inside the plug-in's describe.
TEST_P(HostThrows, DuringAnActionBecomesItsStatus) {
  standin::Host host;
  standin::Plugin plugin(host, VQ_BUNDLE_PATH);
  ASSERT_EQ(plugin.load(), kOfxStatOK);
  std::function<void()> raise = GetParam().raise;
  // The hook runs before each host call and throws only when the plug-in calls propSetString
  // during describe.
  host.setBeforeCall([raise](const standin::Call &call) {
    if (call.function == "propSetString") raise();
  });
  // bad_alloc becomes ErrMemory, runtime_error and an unrelated type become ErrUnknown, and a
  // thrown int is returned as the status itself, so throw 7 answers 7.
  EXPECT_EQ(plugin.describe(), GetParam().expected) << GetParam().what;

  // The plug-in is still usable.
  host.setBeforeCall(nullptr);
  // With the hook removed the next describe is OK, so a throw partway through describe leaves
  // nothing that blocks later actions.
  EXPECT_EQ(plugin.describe(), kOfxStatOK);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, HostThrows,
    ::testing::Values(ThrowCase{"std::bad_alloc", [] { throw std::bad_alloc(); }, kOfxStatErrMemory},
                      ThrowCase{"std::runtime_error", [] { throw std::runtime_error("x"); }, kOfxStatErrUnknown},
                      ThrowCase{"int 7", [] { throw 7; }, 7},
                      ThrowCase{"an unrelated type", [] { throw Unrelated(); }, kOfxStatErrUnknown}));

// Each refusal gets a fresh host and plug-in; describe runs first, then only the Smoothness
// definition is refused, and describe-in-context answers ErrUnknown whichever status the host
// gave.
TEST(Dispatch, RefusedParameterDefinitionAnswersErrUnknownWhateverTheHostSaid) {
  for (OfxStatus refusal : {kOfxStatFailed, kOfxStatErrExists, kOfxStatErrImageFormat}) {
    standin::Host host;
    standin::Plugin plugin(host, VQ_BUNDLE_PATH);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);
    host.refuseParam("Smoothness", refusal);
    EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatErrUnknown) << refusal;
  }
}

}  // namespace

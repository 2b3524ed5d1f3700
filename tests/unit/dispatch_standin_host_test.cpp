// The stand-in host, called through its suites exactly as a plug-in calls
// them: every other test relies on it answering as a host does.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "standin.h"

namespace {

// The property and parameter suites are fetched through the host record, the same way a plug-in
// gets them.
class HostSuites : public ::testing::Test {
 protected:
  // The log is cleared because the member initialisers already fetched two suites, which would
  // otherwise show up in each test's counts.
  void SetUp() override { host.log().clear(); }

  template <typename Suite>
  const Suite *fetch(const char *name) {
    return static_cast<const Suite *>(host.record()->fetchSuite(host.record()->host, name, 1));
  }

  standin::Host host;
  // These initialisers use host, which is declared first and so is already built.
  const OfxPropertySuiteV1 *prop = fetch<OfxPropertySuiteV1>(kOfxPropertySuite);
  const OfxParameterSuiteV1 *param = fetch<OfxParameterSuiteV1>(kOfxParameterSuite);
  // The name "set" is the target recorded in this set's log entries.
  standin::PropertySet set{&host, "set"};
  OfxPropertySetHandle h = set.handle();
};

// fetchSuite answers only the exact name, only version 1, and only when asked through the host's
// own property set.
TEST_F(HostSuites, FetchSuiteAnswersByNameAndVersionAndWithholds) {
  for (const char *name : {kOfxPropertySuite, kOfxParameterSuite, kOfxImageEffectSuite, kOfxMemorySuite,
                           kOfxMultiThreadSuite, kOfxMessageSuite, kOfxInteractSuite})
    EXPECT_NE(host.record()->fetchSuite(host.record()->host, name, 1), nullptr) << name;
  EXPECT_EQ(host.record()->fetchSuite(host.record()->host, kOfxPropertySuite, 2), nullptr);
  EXPECT_EQ(host.record()->fetchSuite(host.record()->host, "OfxPropertySuiteX", 1), nullptr);
  EXPECT_EQ(host.record()->fetchSuite(set.handle(), kOfxPropertySuite, 1), nullptr) << "not the host's own set";

  // Withholding and offering switch a single suite off and on again.
  host.withholdSuite(kOfxMemorySuite);
  EXPECT_EQ(host.record()->fetchSuite(host.record()->host, kOfxMemorySuite, 1), nullptr);
  host.offerSuite(kOfxMemorySuite);
  EXPECT_NE(host.record()->fetchSuite(host.record()->host, kOfxMemorySuite, 1), nullptr);
  EXPECT_EQ(host.log().count("fetchSuite"), 11u);
}

// Every failing read must leave its output exactly as the caller set it.
TEST_F(HostSuites, ReadsOfMissingPropertiesOrIndicesWriteNothing) {
  prop->propSetInt(h, "i", 0, 5);
  prop->propSetDouble(h, "d", 0, 2.5);
  prop->propSetString(h, "s", 0, "text");
  prop->propSetPointer(h, "p", 0, &set);

  int i = -1;
  double d = -1;
  char *s = nullptr;
  void *p = nullptr;
  EXPECT_EQ(prop->propGetInt(h, "absent", 0, &i), kOfxStatErrUnknown);
  EXPECT_EQ(prop->propGetDouble(h, "absent", 0, &d), kOfxStatErrUnknown);
  EXPECT_EQ(prop->propGetString(h, "absent", 0, &s), kOfxStatErrUnknown);
  EXPECT_EQ(prop->propGetPointer(h, "absent", 0, &p), kOfxStatErrUnknown);
  // The property has one value, so index 1 and index -1 are both out of range.
  EXPECT_EQ(prop->propGetInt(h, "i", 1, &i), kOfxStatErrBadIndex);
  EXPECT_EQ(prop->propGetInt(h, "i", -1, &i), kOfxStatErrBadIndex);
  // A property that exists but holds another type gives kOfxStatErrValue, not kOfxStatErrUnknown.
  EXPECT_EQ(prop->propGetDouble(h, "i", 0, &d), kOfxStatErrValue) << "wrong type";
  int pair[2] = {-1, -1};
  // Asking for 2 values of a 1-value property fails as a whole, and nothing is written into pair.
  EXPECT_EQ(prop->propGetIntN(h, "i", 2, pair), kOfxStatErrBadIndex);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pair[0], -1);

  EXPECT_EQ(prop->propGetInt(h, "i", 0, &i), kOfxStatOK);
  EXPECT_EQ(prop->propGetDouble(h, "d", 0, &d), kOfxStatOK);
  EXPECT_EQ(prop->propGetString(h, "s", 0, &s), kOfxStatOK);
  EXPECT_EQ(prop->propGetPointer(h, "p", 0, &p), kOfxStatOK);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(d, 2.5);
  EXPECT_STREQ(s, "text");
  EXPECT_EQ(p, &set);
  // A null set handle is refused before the property is looked up.
  EXPECT_EQ(prop->propGetInt(nullptr, "i", 0, &i), kOfxStatErrBadHandle);
}

// After propSetDoubleN, the dimension equals the count that was set.
TEST_F(HostSuites, MultipleValuesDimensionAndReset) {
  const double rect[4] = {1, 2, 3, 4};
  EXPECT_EQ(prop->propSetDoubleN(h, "rect", 4, rect), kOfxStatOK);
  int count = 0;
  EXPECT_EQ(prop->propGetDimension(h, "rect", &count), kOfxStatOK);
  EXPECT_EQ(count, 4);
  double back[4] = {};
  EXPECT_EQ(prop->propGetDoubleN(h, "rect", 4, back), kOfxStatOK);
  EXPECT_EQ(back[3], 4.0);
  EXPECT_EQ(prop->propGetDimension(h, "absent", &count), kOfxStatErrUnknown);

  // Growing by index, as plug-ins set string lists.
  prop->propSetString(h, "list", 0, "a");
  // Setting at the index equal to the current size appends. Here the list grows to 2 and then to
  // 3.
  prop->propSetString(h, "list", 1, "b");
  prop->propSetString(h, "list", 2, "c");
  EXPECT_EQ(set.getStrings("list"), (std::vector<std::string>{"a", "b", "c"}));

  // A property the host defined with a fixed dimension refuses more.
  set.defineInt("fixed", {7, 8});
  EXPECT_EQ(prop->propSetInt(h, "fixed", 2, 1), kOfxStatErrBadIndex);
  EXPECT_EQ(prop->propSetInt(h, "fixed", 1, 9), kOfxStatOK);
  EXPECT_EQ(prop->propReset(h, "fixed"), kOfxStatOK);
  EXPECT_EQ(set.getInts("fixed"), (std::vector<int>{7, 8}));
  EXPECT_EQ(prop->propReset(h, "absent"), kOfxStatErrUnknown);
}

// A string returned earlier must stay readable after a longer overwrite and a redefinition, so the
// host keeps every string it has handed out.
TEST_F(HostSuites, HandedOutStringsOutliveLaterWrites) {
  prop->propSetString(h, "s", 0, "first");
  char *first = nullptr;
  prop->propGetString(h, "s", 0, &first);
  std::string longer(200, 'x');
  prop->propSetString(h, "s", 0, longer.c_str());
  set.defineString("s", {"again"});
  EXPECT_STREQ(first, "first");
}

// Each entry records the function, suite, target, value text and status. A failed get records an
// empty value. An N-value set records the count as index and the values joined by commas, as
// "0.1,2".
TEST_F(HostSuites, LogsCallsInOrderWithValuesAndStatus) {
  prop->propSetInt(h, "a", 0, 3);
  double d = 0;
  prop->propGetDouble(h, "b", 0, &d);
  const double two[2] = {0.1, 2};
  prop->propSetDoubleN(h, "c", 2, two);
  auto calls = host.log().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, "propSetInt");
  EXPECT_EQ(calls[0].suite, kOfxPropertySuite);
  EXPECT_EQ(calls[0].target, "set");
  EXPECT_EQ(calls[0].value, "3");
  EXPECT_EQ(calls[1].status, kOfxStatErrUnknown);
  EXPECT_EQ(calls[1].value, "");
  EXPECT_EQ(calls[2].index, 2);
  EXPECT_EQ(calls[2].value, "0.1,2");
  host.log().clear();
  EXPECT_EQ(host.log().size(), 0u);
}

// Eight threads each write 500 times, so each property name appears 8 × 500 = 4000 times. Every
// thread writes its own set and the one shared set.
TEST_F(HostSuites, LogIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      standin::PropertySet own(&host, "own" + std::to_string(t));
      for (int i = 0; i < 500; ++i) {
        prop->propSetInt(own.handle(), "n", 0, i);
        prop->propSetInt(h, "shared", 0, i);
      }
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(host.log().count("propSetInt", "n"), 4000u);
  EXPECT_EQ(host.log().count("propSetInt", "shared"), 4000u);
}

// This fault matches propSetInt on "refused" and answers kOfxStatErrValue once. The refused call
// stores nothing, and the next call succeeds.
TEST_F(HostSuites, FaultsAndHookInterceptChosenCalls) {
  host.addFault({"propSetInt", "refused", kOfxStatErrValue, 1});
  EXPECT_EQ(prop->propSetInt(h, "refused", 0, 1), kOfxStatErrValue);
  EXPECT_FALSE(set.has("refused"));
  EXPECT_EQ(prop->propSetInt(h, "refused", 0, 1), kOfxStatOK) << "the fault was for one call";

  // The hook runs before each call and may throw through the suite. The call is still logged, with
  // "(threw)" as its value.
  host.setBeforeCall([](const standin::Call &call) {
    if (call.name == "boom") throw std::bad_alloc();
  });
  EXPECT_THROW(prop->propSetInt(h, "boom", 0, 1), std::bad_alloc);
  EXPECT_EQ(host.log().calls().back().value, "(threw)");
  // Passing nullptr removes the hook, and the same call then succeeds.
  host.setBeforeCall(nullptr);
  EXPECT_EQ(prop->propSetInt(h, "boom", 0, 1), kOfxStatOK);
}

// ---- parameters ---------------------------------------------------------------

class HostParams : public HostSuites {
 protected:
  // Returns the new parameter's property set so a test can set defaults on it. It fails the test
  // if the define is refused.
  OfxPropertySetHandle define(const char *type, const char *name) {
    OfxPropertySetHandle props = nullptr;
    EXPECT_EQ(param->paramDefine(defs.handle(), type, name, &props), kOfxStatOK) << name;
    return props;
  }
  // Looks the name up in the live set, so instantiateFrom must have been called first.
  OfxParamHandle handleOf(const char *name) {
    OfxParamHandle handle = nullptr;
    EXPECT_EQ(param->paramGetHandle(live.handle(), name, &handle, nullptr), kOfxStatOK) << name;
    return handle;
  }

  // defs takes the definitions. live becomes an instance only once instantiateFrom copies them
  // across.
  standin::ParamSet defs{&host, "defs"};
  standin::ParamSet live{&host, "live"};
};

// Definitions keep their order. A repeated name is refused even with another type, an unknown type
// is unsupported, and a refused name leaves props null and is not added.
TEST_F(HostParams, DefinitionsKeepOrderAndRefuseRepeatsOrChosenNames) {
  define(kOfxParamTypeGroup, "group");
  define(kOfxParamTypeDouble, "amount");
  OfxPropertySetHandle props = nullptr;
  EXPECT_EQ(param->paramDefine(defs.handle(), kOfxParamTypeInteger, "amount", &props), kOfxStatErrExists);
  EXPECT_EQ(param->paramDefine(defs.handle(), "OfxParamTypeNoSuch", "x", &props), kOfxStatErrUnsupported);
  host.refuseParam("refused", kOfxStatErrMemory);
  props = nullptr;
  EXPECT_EQ(param->paramDefine(defs.handle(), kOfxParamTypeDouble, "refused", &props), kOfxStatErrMemory);
  EXPECT_EQ(props, nullptr);
  auto all = defs.params();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->name(), "group");
  EXPECT_EQ(all[1]->type(), kOfxParamTypeDouble);
}

// The property-set output is optional. Names are case-sensitive: "Amount" is not found and leaves
// the handle untouched.
TEST_F(HostParams, HandlesByNameWithOptionalPropertySet) {
  define(kOfxParamTypeDouble, "amount");
  live.instantiateFrom(defs);
  OfxParamHandle handle = nullptr;
  OfxPropertySetHandle props = nullptr;
  EXPECT_EQ(param->paramGetHandle(live.handle(), "amount", &handle, &props), kOfxStatOK);
  EXPECT_EQ(handle, live.param("amount").handle());
  EXPECT_EQ(props, live.param("amount").properties().handle());
  OfxPropertySetHandle viaParam = nullptr;
  EXPECT_EQ(param->paramGetPropertySet(handle, &viaParam), kOfxStatOK);
  EXPECT_EQ(viaParam, props);
  EXPECT_EQ(param->paramGetHandle(live.handle(), "amount", &handle, nullptr), kOfxStatOK);

  OfxParamHandle untouched = nullptr;
  EXPECT_EQ(param->paramGetHandle(live.handle(), "Amount", &untouched, nullptr), kOfxStatErrUnknown);
  EXPECT_EQ(untouched, nullptr);
}

// Defaults become the instance values. Doubles come back as double, integers, booleans and choices
// as int, and RGB as three doubles. Without keys, the time given does not matter.
TEST_F(HostParams, InstanceValuesStartAtDefaultsAndTravelAsTheirTypes) {
  prop->propSetDouble(define(kOfxParamTypeDouble, "d"), kOfxParamPropDefault, 0, 2.5);
  prop->propSetInt(define(kOfxParamTypeInteger, "i"), kOfxParamPropDefault, 0, 4);
  prop->propSetInt(define(kOfxParamTypeBoolean, "b"), kOfxParamPropDefault, 0, 1);
  prop->propSetInt(define(kOfxParamTypeChoice, "c"), kOfxParamPropDefault, 0, 2);
  OfxPropertySetHandle rgb = define(kOfxParamTypeRGB, "rgb");
  prop->propSetDouble(rgb, kOfxParamPropDefault, 0, 0.25);
  prop->propSetDouble(rgb, kOfxParamPropDefault, 1, 0.5);
  prop->propSetDouble(rgb, kOfxParamPropDefault, 2, 0.75);
  live.instantiateFrom(defs);

  double d = 0, r = 0, g = 0, b = 0;
  int i = 0, boolean = 0, choice = 0;
  EXPECT_EQ(param->paramGetValueAtTime(handleOf("d"), 3.0, &d), kOfxStatOK);
  EXPECT_EQ(param->paramGetValueAtTime(handleOf("i"), 3.0, &i), kOfxStatOK);
  EXPECT_EQ(param->paramGetValue(handleOf("b"), &boolean), kOfxStatOK);
  EXPECT_EQ(param->paramGetValue(handleOf("c"), &choice), kOfxStatOK);
  EXPECT_EQ(param->paramGetValueAtTime(handleOf("rgb"), 0.0, &r, &g, &b), kOfxStatOK);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(i, 4);
  EXPECT_EQ(boolean, 1);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ((std::vector<double>{r, g, b}), (std::vector<double>{0.25, 0.5, 0.75}));
  // A parameter instance starts enabled, with kOfxParamPropEnabled equal to 1.
  EXPECT_EQ(live.param("d").properties().getInt(kOfxParamPropEnabled), 1);
  // select filters the log by function and parameter name. The RGB value is logged as its three
  // components joined by commas.
  EXPECT_EQ(host.log().select("paramGetValueAtTime", "rgb").at(0).value, "0.25,0.5,0.75");
}

// Doubles interpolate linearly between keys: at 2.5, 10 + (2.5/10)×(20−10) = 12.5. Integers keep
// the earlier key's value until the next key's exact time, so 9.99 gives 1 and 10 gives 5. Outside
// the keys, the nearest key's value holds.
TEST_F(HostParams, AnimationInterpolatesDoublesAndStepsTheRest) {
  define(kOfxParamTypeDouble, "d");
  define(kOfxParamTypeInteger, "i");
  live.instantiateFrom(defs);
  live.param("d").setKey(0, 10.0);
  live.param("d").setKey(10, 20.0);
  live.param("i").setKey(0, 1);
  live.param("i").setKey(10, 5);

  struct Case {
    double time, d;
    int i;
  };
  for (Case c : {Case{-5, 10, 1}, Case{0, 10, 1}, Case{2.5, 12.5, 1}, Case{9.99, 19.99, 1}, Case{10, 20, 5},
                 Case{50, 20, 5}}) {
    double d = 0;
    int i = 0;
    param->paramGetValueAtTime(handleOf("d"), c.time, &d);
    param->paramGetValueAtTime(handleOf("i"), c.time, &i);
    EXPECT_DOUBLE_EQ(d, c.d) << "time " << c.time;
    EXPECT_EQ(i, c.i) << "time " << c.time;
  }
}

// Booleans are stored as raw ints, so 2 and -1 come back unchanged rather than turned into 0 or 1.
TEST_F(HostParams, GetsCanWriteNothingAndBooleansCarryRawInts) {
  define(kOfxParamTypeBoolean, "b");
  live.instantiateFrom(defs);
  for (int raw : {2, -1}) {
    live.param("b").setValue(raw);
    int got = 0;
    param->paramGetValueAtTime(handleOf("b"), 0, &got);
    EXPECT_EQ(got, raw);
  }
  // failGets makes both get forms return kOfxStatFailed without writing the output.
  live.param("b").failGets();
  int got = 123;
  EXPECT_EQ(param->paramGetValueAtTime(handleOf("b"), 0, &got), kOfxStatFailed);
  EXPECT_EQ(param->paramGetValue(handleOf("b"), &got), kOfxStatFailed);
  EXPECT_EQ(got, 123);
}

// ---- suites the plug-in must never call --------------------------------------

class StoredOnlySuites : public ::testing::TestWithParam<std::pair<const char *, int>> {};

// Calls one entry of a suite's function table, treated as an array of function pointers. The
// process must die with the suite's name in its message. The threadsafe style runs the death test
// in a fresh process, so it works while other threads exist.
TEST_P(StoredOnlySuites, AbortLoudlyWhenCalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  standin::Host host;
  // The second value of the pair is a 1-based position in the table, hence the minus one.
  auto table = static_cast<void (*const *)()>(host.suite(GetParam().first, 1));
  ASSERT_NE(table, nullptr);
  EXPECT_DEATH(table[GetParam().second - 1](), GetParam().first);
}

// For each of the four suites, the entry at the given position is one that must abort when called.
INSTANTIATE_TEST_SUITE_P(Host, StoredOnlySuites,
                         ::testing::Values(std::make_pair(kOfxMemorySuite, 2), std::make_pair(kOfxMultiThreadSuite, 9),
                                           std::make_pair(kOfxMessageSuite, 1),
                                           std::make_pair(kOfxInteractSuite, 3)));

}  // namespace

// Binding a record to a host instance's parameters and caching their values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "host_suites.h"
#include "params.h"
#include "velmark_param.h"

namespace {

using standin::Call;

// Helpers read an element's cached value through getValue. The caller must pick the helper that
// matches the element's value type.
double dbl(uiElement *e) { return *static_cast<double *>(e->getValue()); }
int integer(uiElement *e) { return *static_cast<int *>(e->getValue()); }
bool boolean(uiElement *e) { return *static_cast<bool *>(e->getValue()); }

// The ten elements of uiList that hold a value, that is uiList without its three groups and the
// page, in uiList order. Binding and timed refresh are expected to query the host in exactly this
// order.
const std::vector<std::string> kValuedInOrder = {
    "Corvane_on", "Smoothness", "Texture",  "TextureTransparency", "EdgeDetectMode",
    "showMask",   "edgeWidth",  "threshold", "borderBlur",          "openclMode"};

std::vector<std::string> namesOf(const std::vector<Call> &calls) {
  std::vector<std::string> names;
  for (const Call &c : calls) names.push_back(c.name);
  return names;
}

class ParamsValues : public ::testing::Test {
 protected:
  // The suite globals must be set before createUI, which defines each host-list parameter of the
  // global record on defs. live is then instantiated from defs. The log is cleared before binding
  // so it holds only the lookups made by setParamHandle.
  void SetUp() override {
    gPropHost = static_cast<const OfxPropertySuiteV1 *>(host.suite(kOfxPropertySuite, 1));
    gParamHost = static_cast<const OfxParameterSuiteV1 *>(host.suite(kOfxParameterSuite, 1));
    for (uiElement *e : gVelmarkParam.uiList) e->createUI(defs.handle());
    live.instantiateFrom(defs);
    host.log().clear();
    for (uiElement *e : record.uiList) e->setParamHandle(live.handle());
  }
  // Clears the globals so no later code reaches a host that no longer exists.
  void TearDown() override {
    gPropHost = nullptr;
    gParamHost = nullptr;
  }

  // Timed refresh of every host-list element. Groups and the page are included and must make no
  // calls.
  void refreshAt(VelmarkParam &r, double time) {
    for (uiElement *e : r.uiList) e->storeValueFromUI(time);
  }

  // Declared before the two parameter sets, which take its address, so it is constructed first.
  standin::Host host;
  standin::ParamSet defs{&host, "defs"};
  standin::ParamSet live{&host, "inst"};
  // A fresh record for each test, separate from gVelmarkParam, which only supplies the
  // definitions.
  VelmarkParam record;
};

// Binding looks up each valued parameter by name on the instance. Groups, the page and elements
// never defined on the host keep a null handle.
TEST_F(ParamsValues, BindingLooksUpTheTenValuedParametersByName) {
  std::vector<Call> calls = host.log().calls();
  EXPECT_EQ(namesOf(calls), kValuedInOrder);
  for (const Call &c : calls) {
    EXPECT_EQ(c.function, "paramGetHandle");
    EXPECT_EQ(c.target, "inst");
  }
  for (uiElement *e : record.uiList) {
    SCOPED_TRACE(e->name);
    if (e->getValue() == nullptr) {
      EXPECT_EQ(e->paramHandle, nullptr);
    } else {
      EXPECT_EQ(e->paramHandle, live.param(e->name).handle());
    }
  }
  for (uiElement *e : record.elementList) {
    if (live.find(e->name) == nullptr) {
      EXPECT_EQ(e->paramHandle, nullptr) << e->name;
    }
  }
}

TEST_F(ParamsValues, RefreshTakesEachAnimatedValueAtTheGivenTimeInTenCalls) {
  struct Row {
    const char *name;
    double atZero, atTen;  // keys
    // Midway at time 5, doubles interpolate: Smoothness keys 10 and 20 give 15. Choices and
    // booleans hold their earlier key: EdgeDetectMode stays 1 and Corvane_on stays 1.
    double atFive;         // doubles interpolate, the others step
  };
  const Row rows[] = {
      {"Smoothness", 10, 20, 15},  {"Texture", 1, 3, 2},       {"TextureTransparency", 0, 50, 25},
      {"edgeWidth", 20, 40, 30},   {"threshold", 2, 6, 4},     {"borderBlur", 10, 30, 20},
      {"EdgeDetectMode", 1, 2, 1}, {"Corvane_on", 1, 0, 1},    {"showMask", 0, 1, 0},
      {"openclMode", 0, 1, 0},
  };
  for (const Row &row : rows) {
    live.param(row.name).setKey(0, row.atZero);
    live.param(row.name).setKey(10, row.atTen);
  }

  for (double time : {5.0, 10.0}) {
    SCOPED_TRACE(time);
    host.log().clear();
    refreshAt(record, time);
    std::vector<Call> calls = host.log().calls();
    EXPECT_EQ(namesOf(calls), kValuedInOrder);
    for (const Call &c : calls) EXPECT_EQ(c.function, "paramGetValueAtTime");

    for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      double expected = time == 5.0 ? row.atFive : row.atTen;
      uiElement *e = nullptr;
      for (uiElement *candidate : record.uiList)
        if (candidate->name == row.name) e = candidate;
      ASSERT_NE(e, nullptr);
      if (dynamic_cast<uiFloatSlider *>(e)) {
        EXPECT_EQ(dbl(e), expected);
      } else if (dynamic_cast<uiPullDownChoice *>(e)) {
        EXPECT_EQ(integer(e), int(expected));
      } else {
        // A boolean caches true only when the host value is positive.
        EXPECT_EQ(boolean(e), expected > 0);
      }
    }
  }
  // Elements kept from the host stay at their defaults.
  EXPECT_EQ(dbl(record.concealerSize), 13.0);
  EXPECT_TRUE(boolean(record.concealerOn));
  EXPECT_EQ(record.skinRGB1->value.r, 200.0 / 255.0);
}

// Each row first sets the check box to its before state with gets succeeding, then refreshes again
// with the row's host value. A failed get leaves the box false even when it was true, and so does
// -1.
TEST_F(ParamsValues, CheckBoxCachesTrueOnlyForAPositiveHostInt) {
  struct Row {
    const char *what;
    bool fail;
    double hostValue;
    bool before, expected;
  };
  const Row rows[] = {
      {"2", false, 2, false, true},       {"1", false, 1, false, true},  {"0", false, 0, true, false},
      {"-1", false, -1, true, false},     {"no write, was true", true, 1, true, false},
      {"no write, was false", true, 1, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    standin::Param &p = live.param("showMask");
    p.failGets(false);
    p.setValue(row.before ? 1.0 : 0.0);
    record.showMask->storeValueFromUI(0.0);
    ASSERT_EQ(boolean(record.showMask), row.before);
    p.setValue(row.hostValue);
    p.failGets(row.fail);
    record.showMask->storeValueFromUI(0.0);
    EXPECT_EQ(boolean(record.showMask), row.expected);
  }
}

// Unlike the check box, a slider and a choice keep their earlier value when the host's get fails:
// 42 and 2 survive the host's 7 and 1.
TEST_F(ParamsValues, SliderAndChoiceKeepTheirValueWhenTheHostWritesNothing) {
  live.param("Smoothness").setValue(42.0);
  live.param("EdgeDetectMode").setValue(2.0);
  refreshAt(record, 0.0);
  ASSERT_EQ(dbl(record.Smoothness), 42.0);
  ASSERT_EQ(integer(record.EdgeDetectMode), 2);

  live.param("Smoothness").setValue(7.0);
  live.param("EdgeDetectMode").setValue(1.0);
  live.param("Smoothness").failGets();
  live.param("EdgeDetectMode").failGets();
  refreshAt(record, 0.0);
  EXPECT_EQ(dbl(record.Smoothness), 42.0);
  EXPECT_EQ(integer(record.EdgeDetectMode), 2);
}

// The colour is a standalone element with alpha 0.25, defined and bound on its own parameter sets.
// A timed refresh makes one host call, copies red, green and blue, leaves alpha at 0.25 and leaves
// defaultValue untouched.
TEST_F(ParamsValues, ColourRefreshesRedGreenBlueAndNeverAlpha) {
  VQ_Pixel<double> initial{0.9, 0.8, 0.7, 0.25};
  uiColorPick colour("tint", "Tint", "tint", "tint", &initial, nullptr);
  standin::ParamSet colourDefs(&host, "colourDefs");
  colour.createUI(colourDefs.handle());
  standin::ParamSet colourLive(&host, "colourLive");
  colourLive.instantiateFrom(colourDefs);
  colour.setParamHandle(colourLive.handle());
  colourLive.param("tint").setValue({0.1, 0.2, 0.3});

  host.log().clear();
  colour.storeValueFromUI(3.0);
  EXPECT_EQ(host.log().count("paramGetValueAtTime", "tint"), 1u);
  EXPECT_EQ(host.log().size(), 1u);
  EXPECT_EQ(colour.value.r, 0.1);
  EXPECT_EQ(colour.value.g, 0.2);
  EXPECT_EQ(colour.value.b, 0.3);
  EXPECT_EQ(colour.value.a, 0.25);
  EXPECT_EQ(colour.defaultValue.r, 0.9);

  // A refresh without a time is not the colour's business.
  host.log().clear();
  colourLive.param("tint").setValue({0.5, 0.5, 0.5});
  // The untimed refresh makes no host call and leaves the cached 0.1 as it was.
  colour.storeValueFromUI();
  EXPECT_EQ(host.log().size(), 0u);
  EXPECT_EQ(colour.value.r, 0.1);
}

// bilateralDiameter is not in uiList, so SetUp never defines it. The test defines it on its own
// sets with keys 3 at time 0 and 8 at time 10.
TEST_F(ParamsValues, IntegerSliderRefreshesAtTheGivenTimeAndKeepsItsValueWithoutAnAnswer) {
  uiIntegerSlider &slider = *record.bilateralDiameter;  // defined to no host by the record
  standin::ParamSet sliderDefs(&host, "sliderDefs");
  slider.createUI(sliderDefs.handle());
  standin::ParamSet sliderLive(&host, "sliderLive");
  sliderLive.instantiateFrom(sliderDefs);
  slider.setParamHandle(sliderLive.handle());
  standin::Param &p = sliderLive.param(slider.name);
  p.setKey(0, 3);
  p.setKey(10, 8);

  struct Row {
    double time;
    bool hostAnswers;
    int expected;
  };
  // Rows run in order and depend on one another. At 9.5 the integer steps to the earlier key 3,
  // and the failing third row keeps that 3 instead of returning to 8.
  const Row rows[] = {{10.0, true, 8}, {9.5, true, 3}, {10.0, false, 3}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.time);
    p.failGets(!row.hostAnswers);
    host.log().clear();
    slider.storeValueFromUI(row.time);
    std::vector<Call> calls = host.log().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "paramGetValueAtTime");
    EXPECT_EQ(calls[0].time, row.time);
    EXPECT_EQ(integer(&slider), row.expected);
  }
}

// An untimed refresh queries only the choice, with paramGetValue at the host's current time. At
// time 12 its held key is the one at 10, which gives 1. Every other element makes no call and
// keeps its default, so Corvane_on stays true even though the host holds 0.
TEST_F(ParamsValues, CurrentValueRefreshActsOnlyOnTheChoice) {
  for (const char *name : {"Smoothness", "Texture", "TextureTransparency", "edgeWidth", "threshold", "borderBlur"})
    live.param(name).setValue(1.5);
  for (const char *name : {"Corvane_on", "showMask", "openclMode"}) live.param(name).setValue(1.0);
  live.param("Corvane_on").setValue(0.0);
  live.param("EdgeDetectMode").setKey(0, 0.0);
  live.param("EdgeDetectMode").setKey(10, 1.0);
  live.param("EdgeDetectMode").setKey(20, 2.0);
  host.setCurrentTime(12.0);

  host.log().clear();
  for (uiElement *e : record.uiList) e->storeValueFromUI();
  std::vector<Call> calls = host.log().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "paramGetValue");
  EXPECT_EQ(calls[0].name, "EdgeDetectMode");
  EXPECT_EQ(integer(record.EdgeDetectMode), 1);

  EXPECT_EQ(dbl(record.Smoothness), 30.5);
  EXPECT_EQ(dbl(record.borderBlur), 25.0);
  EXPECT_TRUE(boolean(record.Corvane_on));
  EXPECT_FALSE(boolean(record.showMask));
  EXPECT_FALSE(boolean(record.openclMode));
}

// A second record bound to a second instance of the same definitions. Each record must read only
// its own instance, and the global record must stay at its defaults.
TEST_F(ParamsValues, TwoRecordsBoundToTwoInstancesNeverMix) {
  standin::ParamSet live2(&host, "inst2");
  live2.instantiateFrom(defs);
  VelmarkParam record2;
  for (uiElement *e : record2.uiList) e->setParamHandle(live2.handle());

  live.param("Smoothness").setValue(11.0);
  live2.param("Smoothness").setValue(22.0);
  live.param("EdgeDetectMode").setValue(1.0);
  live2.param("EdgeDetectMode").setValue(2.0);
  live.param("showMask").setValue(1.0);

  refreshAt(record, 0.0);
  // record2 has not been refreshed yet, so it still holds the default 30.5 and is not affected by
  // refreshing record.
  EXPECT_EQ(dbl(record2.Smoothness), 30.5);
  refreshAt(record2, 0.0);
  EXPECT_EQ(dbl(record.Smoothness), 11.0);
  EXPECT_EQ(dbl(record2.Smoothness), 22.0);
  EXPECT_EQ(integer(record.EdgeDetectMode), 1);
  EXPECT_EQ(integer(record2.EdgeDetectMode), 2);
  EXPECT_TRUE(boolean(record.showMask));
  EXPECT_FALSE(boolean(record2.showMask));

  // An untimed refresh of record2's choice must not change the choice cached in record.
  record2.EdgeDetectMode->storeValueFromUI();
  EXPECT_EQ(integer(record.EdgeDetectMode), 1);
  EXPECT_EQ(dbl(gVelmarkParam.Smoothness), 30.5);
  EXPECT_EQ(integer(gVelmarkParam.EdgeDetectMode), 0);
  EXPECT_FALSE(boolean(gVelmarkParam.showMask));
}

}  // namespace

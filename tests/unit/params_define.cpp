// Defining parameters to the stand-in host: which parameters, in which order,
// and exactly which property calls each kind makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "host_suites.h"
#include "ofx_exceptions.h"
#include "params.h"
#include "velmark_param.h"

namespace {

using standin::Call;
using standin::formatValue;

// One suite call as a line: where it went, what, and the value.
std::string line(const Call &c) {
  // For example: "defs/param/Smoothness propSetInt OfxParamPropDigits[0]=1".
  return c.target + " " + c.function + " " + c.name + "[" + std::to_string(c.index) + "]=" + c.value;
}

std::vector<std::string> lines(const std::vector<Call> &calls) {
  std::vector<std::string> out;
  for (const Call &c : calls) out.push_back(line(c));
  return out;
}

class ParamsDefine : public ::testing::Test {
 protected:
  void SetUp() override {
    gPropHost = static_cast<const OfxPropertySuiteV1 *>(host.suite(kOfxPropertySuite, 1));
    gParamHost = static_cast<const OfxParameterSuiteV1 *>(host.suite(kOfxParameterSuite, 1));
    ASSERT_NE(gPropHost, nullptr);
    ASSERT_NE(gParamHost, nullptr);
  }
  void TearDown() override {
    gPropHost = nullptr;
    gParamHost = nullptr;
  }

  // The calls one element's createUI must make on the set labelled setLabel,
  // written from each kind's rules: paramDefine, its own properties, then
  // the closing ones.
  static std::vector<std::string> expectedDefinition(const std::string &setLabel, uiElement *e) {
    // Every property call's target is the set label, then "/param/", then the element name; the
    // set's own calls carry the bare label.
    const std::string props = setLabel + "/param/" + e->name + " ";
    std::vector<std::string> out;
    auto call = [&](const char *function, const char *name, int index, const std::string &value) {
      out.push_back(props + function + " " + name + "[" + std::to_string(index) + "]=" + value);
    };
    auto str = [&](const char *name, int index, const std::string &v) { call("propSetString", name, index, v); };
    auto dbl = [&](const char *name, int index, double v) { call("propSetDouble", name, index, formatValue(v)); };
    auto num = [&](const char *name, int index, int v) { call("propSetInt", name, index, formatValue(v)); };
    // paramDefine is logged on the set itself, with the parameter type as the value at index 0.
    auto define = [&](const char *type) { out.push_back(setLabel + " paramDefine " + e->name + "[0]=" + type); };
    // Elements without a parent make no parent call.
    auto parent = [&] {
      if (e->parent) str(kOfxParamPropParent, 0, e->parent->name);
    };
    // Valued kinds close with hint, script name, label and parent, in that order.
    auto valuedClosing = [&] {
      str(kOfxParamPropHint, 0, e->hint);
      str(kOfxParamPropScriptName, 0, e->scriptName);
      str(kOfxPropLabel, 0, e->label);
      parent();
    };

    if (auto *s = dynamic_cast<uiFloatSlider *>(e)) {
      define(kOfxParamTypeDouble);
      dbl(kOfxParamPropDefault, 0, s->defaultValue);
      dbl(kOfxParamPropMin, 0, s->minValue);
      dbl(kOfxParamPropMax, 0, s->maxValue);
      dbl(kOfxParamPropDisplayMin, 0, s->displayMin);
      dbl(kOfxParamPropDisplayMax, 0, s->displayMax);
      num(kOfxParamPropDigits, 0, s->digits);
      valuedClosing();
    } else if (auto *i = dynamic_cast<uiIntegerSlider *>(e)) {
      define(kOfxParamTypeInteger);
      num(kOfxParamPropDefault, 0, i->defaultValue);
      num(kOfxParamPropMin, 0, i->minValue);
      num(kOfxParamPropMax, 0, i->maxValue);
      num(kOfxParamPropDisplayMin, 0, i->displayMin);
      num(kOfxParamPropDisplayMax, 0, i->displayMax);
      valuedClosing();
    } else if (auto *c = dynamic_cast<uiColorPick *>(e)) {
      define(kOfxParamTypeRGB);
      dbl(kOfxParamPropDefault, 0, c->defaultValue.r);
      dbl(kOfxParamPropDefault, 1, c->defaultValue.g);
      dbl(kOfxParamPropDefault, 2, c->defaultValue.b);
      valuedClosing();
    } else if (auto *b = dynamic_cast<uiCheckBox *>(e)) {
      define(kOfxParamTypeBoolean);
      num(kOfxParamPropDefault, 0, b->defaultValue ? 1 : 0);
      valuedClosing();
    } else if (auto *ch = dynamic_cast<uiPullDownChoice *>(e)) {
      define(kOfxParamTypeChoice);
      num(kOfxParamPropDefault, 0, ch->defaultValue);
      // Options are sent at index 0 upward; an empty list sends none.
      for (size_t k = 0; k < ch->options.size(); ++k) str(kOfxParamPropChoiceOption, int(k), ch->options[k]);
      valuedClosing();
    } else if (dynamic_cast<uiGroup *>(e)) {
      define(kOfxParamTypeGroup);
      str(kOfxParamPropHint, 0, e->hint);
      str(kOfxPropLabel, 0, e->label);
      parent();
    } else if (auto *p = dynamic_cast<uiPage *>(e)) {
      // Pages send only their children, in order, and a parent if they have one.
      define(kOfxParamTypePage);
      for (size_t k = 0; k < p->children.size(); ++k) str(kOfxParamPropPageChild, int(k), p->children[k]->name);
      parent();
    } else {
      // An element of no listed kind fails the test instead of expecting nothing.
      ADD_FAILURE() << "unknown kind " << e->name;
    }
    return out;
  }

  standin::Host host;
  // "defs" is the label that starts every logged target.
  standin::ParamSet defs{&host, "defs"};
};

TEST_F(ParamsDefine, HostListDefinesFourteenParametersWithExactlyTheirProperties) {
  // Elements are defined in uiList order, which is also the order expected below.
  for (uiElement *e : gVelmarkParam.uiList) e->createUI(defs.handle());

  std::vector<std::string> expectedNames;
  std::vector<std::string> expectedCalls;
  for (uiElement *e : gVelmarkParam.uiList) {
    expectedNames.push_back(e->name);
    for (const std::string &l : expectedDefinition("defs", e)) expectedCalls.push_back(l);
  }
  std::vector<std::string> definedNames;
  for (standin::Param *p : defs.params()) definedNames.push_back(p->name());
  EXPECT_EQ(definedNames, expectedNames);
  // Placed after the name comparison, so a wrong count still shows which names differ.
  ASSERT_EQ(definedNames.size(), 14u);
  // These are elements of the record that are absent from uiList, so they must not be defined.
  EXPECT_EQ(defs.find("concealerSize"), nullptr);
  EXPECT_EQ(defs.find("skinRGB1"), nullptr);
  EXPECT_EQ(defs.find("experimentalGroup"), nullptr);

  // Every call, in order, and nothing else.
  EXPECT_EQ(lines(host.log().calls()), expectedCalls);
  EXPECT_TRUE(host.errors().empty());

  // The same, literally, for one slider, the choice and the page.
  auto callsOn = [&](const std::string &name) {
    return lines(host.log().select([&](const Call &c) { return c.target == "defs/param/" + name; }));
  };
  const std::string s = "defs/param/Smoothness ";
  // formatValue writes 30.5 as "30.5" and whole doubles as "0" and "100".
  EXPECT_EQ(callsOn("Smoothness"),
            (std::vector<std::string>{
                s + "propSetDouble OfxParamPropDefault[0]=30.5", s + "propSetDouble OfxParamPropMin[0]=0",
                s + "propSetDouble OfxParamPropMax[0]=100", s + "propSetDouble OfxParamPropDisplayMin[0]=0",
                s + "propSetDouble OfxParamPropDisplayMax[0]=100", s + "propSetInt OfxParamPropDigits[0]=1",
                s + "propSetString OfxParamPropHint[0]=Smoothness in the skin",
                s + "propSetString OfxParamPropScriptName[0]=smoothness",
                s + "propSetString OfxPropLabel[0]=Smoothness",
                s + "propSetString OfxParamPropParent[0]=componentSkinDetail"}));
  const std::string m = "defs/param/EdgeDetectMode ";
  EXPECT_EQ(callsOn("EdgeDetectMode"),
            (std::vector<std::string>{m + "propSetInt OfxParamPropDefault[0]=0",
                                      m + "propSetString OfxParamPropChoiceOption[0]=Auto",
                                      m + "propSetString OfxParamPropChoiceOption[1]=Manual",
                                      m + "propSetString OfxParamPropChoiceOption[2]=Off",
                                      m + "propSetString OfxParamPropHint[0]=Edge Detect Mode",
                                      m + "propSetString OfxParamPropScriptName[0]=edge_detect_mode",
                                      m + "propSetString OfxPropLabel[0]=Detect Mode",
                                      m + "propSetString OfxParamPropParent[0]=componentEdgeDetect"}));
  const std::string g = "defs/param/componentSkinDetail ";
  // componentSkinDetail has no parent, so after its hint and label nothing more is sent.
  EXPECT_EQ(callsOn("componentSkinDetail"),
            (std::vector<std::string>{g + "propSetString OfxParamPropHint[0]=Param of skin detail",
                                      g + "propSetString OfxPropLabel[0]=Skin Detail"}));
  const std::string p = "defs/param/VQ_Corvane ";
  EXPECT_EQ(callsOn("VQ_Corvane"),
            (std::vector<std::string>{p + "propSetString OfxParamPropPageChild[0]=componentSkinDetail",
                                      p + "propSetString OfxParamPropPageChild[1]=componentEdgeDetect",
                                      p + "propSetString OfxParamPropPageChild[2]=advancedGroup"}));
  const std::string b = "defs/param/Corvane_on ";
  // The paramDefine call is logged on "defs", so it falls outside this filter, and the boolean
  // default comes first.
  EXPECT_EQ(callsOn("Corvane_on").front(), b + "propSetInt OfxParamPropDefault[0]=1");
  EXPECT_EQ(defs.param("Corvane_on").type(), kOfxParamTypeBoolean);
  EXPECT_EQ(defs.param("VQ_Corvane").type(), kOfxParamTypePage);
}

// Kinds and corner cases the host list does not exercise: the integer
// slider and the colour of the record, and elements without a parent,
// options or children.
TEST_F(ParamsDefine, EveryKindSendsItsOwnThenItsClosingProperties) {
  VelmarkParam record;
  std::vector<std::string> none;
  uiCheckBox loneCheck("loneCheck", "Lone", "lone hint", "lone_check", false, nullptr);
  // An empty option list with default 1 sends only the default and the closing calls.
  uiPullDownChoice noOptions("noOptions", "No Options", "empty", "no_options", none, 1, nullptr);
  uiPage emptyPage("emptyPage", "E", "e", "empty_page", std::vector<uiElement *>{}, nullptr);
  // Its parent is advancedGroup, so the group makes a parent call. Its script name is given but
  // never sent.
  uiGroup nestedGroup("nestedGroup", "Nested", "nested hint", "ignored_script", record.advancedGroup);
  uiElement *elements[] = {record.bilateralDiameter, record.skinRGB1,  record.concealerShift, &loneCheck,
                           &noOptions,               &emptyPage,       &nestedGroup};
  for (uiElement *e : elements) {
    SCOPED_TRACE(e->name);
    // The log is cleared for each element, so each comparison covers one definition alone.
    host.log().clear();
    e->createUI(defs.handle());
    EXPECT_EQ(lines(host.log().calls()), expectedDefinition("defs", e));
  }

  auto callsOn = [&](const std::string &name) {
    return lines(host.log().select([&](const Call &c) { return c.target == "defs/param/" + name; }));
  };
  host.log().clear();
  // A checkbox without a parent and with default true sends 1 and no parent call.
  uiCheckBox other("other", "O", "o", "o_s", true, nullptr);
  other.createUI(defs.handle());
  EXPECT_EQ(callsOn("other"), (std::vector<std::string>{"defs/param/other propSetInt OfxParamPropDefault[0]=1",
                                                        "defs/param/other propSetString OfxParamPropHint[0]=o",
                                                        "defs/param/other propSetString OfxParamPropScriptName[0]=o_s",
                                                        "defs/param/other propSetString OfxPropLabel[0]=O"}));
}

TEST_F(ParamsDefine, RefusedDefinitionThrowsTheHostStatusBeforeAnyProperty) {
  // The host refuses Smoothness's paramDefine, and createUI throws the host's status as an
  // OfxuStatusException.
  host.refuseParam("Smoothness", kOfxStatFailed);
  int thrown = -1;
  size_t reached = 0;
  try {
    for (uiElement *e : gVelmarkParam.uiList) {
      e->createUI(defs.handle());
      ++reached;
    }
  } catch (const OfxuStatusException &e) {
    thrown = e.status;
  }
  EXPECT_EQ(thrown, kOfxStatFailed);
  // componentSkinDetail and Corvane_on were defined; Smoothness is the third element and threw.
  EXPECT_EQ(reached, 2u);

  // Nothing was sent for the refused one; the two before it stay defined.
  EXPECT_EQ(host.log().select([](const Call &c) { return c.target == "defs/param/Smoothness"; }).size(), 0u);
  ASSERT_EQ(defs.params().size(), 2u);
  EXPECT_EQ(defs.params()[0]->name(), "componentSkinDetail");
  EXPECT_EQ(defs.params()[1]->name(), "Corvane_on");
  EXPECT_EQ(defs.param("Corvane_on").properties().getString(kOfxParamPropScriptName), "corvane_on");
  // The refused paramDefine is still logged, and nothing follows it.
  EXPECT_EQ(host.log().calls().back().function, "paramDefine");
}

TEST_F(ParamsDefine, FailedPropertyCallDoesNotStopTheRest) {
  // Only the minimum's propSetDouble fails.
  host.addFault({"propSetDouble", kOfxParamPropMin, kOfxStatErrUnknown, -1});
  gVelmarkParam.Smoothness->createUI(defs.handle());
  std::vector<std::string> expected = expectedDefinition("defs", gVelmarkParam.Smoothness);
  std::vector<std::string> got = lines(host.log().calls());
  // The failed call is logged and every later call is still made, so the counts agree.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got.back(), expected.back());
  // The parent, sent last, arrived despite the earlier failure.
  EXPECT_EQ(defs.param("Smoothness").properties().getString(kOfxParamPropParent), "componentSkinDetail");
}

}  // namespace

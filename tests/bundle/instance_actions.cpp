// Instance actions through the built bundle: creation, the rule that
// enables the manual edge controls, the identity query and destruction.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "instance.h"
#include "standin.h"
#include "velmark_param.h"

namespace {

using standin::Call;

// The three controls whose enabled flag follows the edge mode; this order is the order in which
// create and the change action set them.
const char *const kManualControls[] = {"edgeWidth", "threshold", "borderBlur"};
// The EdgeDetectMode choice values as these tests use them.
constexpr int kAuto = 0, kManual = 1, kOff = 2;

class InstanceActions : public ::testing::Test {
 protected:
  // Load, describe and both context describes run first, so newInstance works in either context.
  void SetUp() override {
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);
    ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
  }

  // Puts the mode into the host before create, so create reads it; EXPECT rather than ASSERT lets
  // the instance be returned even if create fails.
  std::unique_ptr<standin::Instance> created(int mode, const char *context = kOfxImageEffectContextFilter) {
    auto instance = plugin.newInstance(context);
    instance->param("EdgeDetectMode").setValue(mode);
    EXPECT_EQ(instance->create(), kOfxStatOK);
    return instance;
  }

  // Reads each manual control's enabled flag from the host, in kManualControls order.
  static std::vector<int> enabledOf(standin::Instance &instance) {
    std::vector<int> out;
    for (const char *name : kManualControls) out.push_back(instance.param(name).properties().getInt(kOfxParamPropEnabled));
    return out;
  }

  // The record the bundle keeps for the instance.
  static VelmarkParam &recordOf(standin::Instance &instance) {
    // Follows the instance-data pointer that create stores; only valid on an instance whose create
    // succeeded.
    return *static_cast<MyInstanceData *>(instance.instanceData())->params;
  }

  // Every logged write of a parameter's enabled flag.
  std::vector<Call> enabledSets() { return host.log().select("propSetInt", kOfxParamPropEnabled); }

  standin::Host host;
  standin::Plugin plugin{host, VQ_BUNDLE_PATH};
};

TEST_F(InstanceActions, CreationTakesItsStepsInOrder) {
  auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
  const std::string self = instance->effect().label();
  host.log().clear();
  ASSERT_EQ(instance->create(), kOfxStatOK);

  std::vector<std::string> got;
  // Each call is flattened to "function target name" so the whole sequence can be compared at
  // once.
  for (const Call &c : host.log().calls()) got.push_back(c.function + " " + c.target + " " + c.name);
  // Expected order: property set, parameter set, context string, then the ten parameter handles in
  // a fixed order, both clips, one read of the mode, then for each manual control a fresh
  // parameter-set fetch, its handle and its enabled write, and finally the instance-data pointer
  // stored last.
  std::vector<std::string> expected = {"getPropertySet " + self + " (null)", "getParamSet " + self + " (null)",
                                       "propGetString " + self + " " kOfxImageEffectPropContext};
  for (const char *name : {"Corvane_on", "Smoothness", "Texture", "TextureTransparency", "EdgeDetectMode", "showMask",
                           "edgeWidth", "threshold", "borderBlur", "openclMode"})
    expected.push_back("paramGetHandle " + self + " " + name);
  expected.push_back("clipGetHandle " + self + " Source");
  expected.push_back("clipGetHandle " + self + " Output");
  expected.push_back("paramGetValue " + self + "/param/EdgeDetectMode EdgeDetectMode");
  for (const char *name : kManualControls) {
    expected.push_back("getParamSet " + self + " (null)");
    expected.push_back("paramGetHandle " + self + " " + name);
    expected.push_back("propSetInt " + self + "/param/" + name + " " kOfxParamPropEnabled);
  }
  expected.push_back("propSetPointer " + self + " " kOfxPropInstanceData);
  EXPECT_EQ(got, expected);

  MyInstanceData *data = static_cast<MyInstanceData *>(instance->instanceData());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->sourceClip, instance->clip("Source").handle());
  EXPECT_EQ(data->outputClip, instance->clip("Output").handle());
  EXPECT_EQ(data->params->Smoothness->paramHandle, instance->param("Smoothness").handle());
  // componentEdgeDetect is never bound to a host parameter, so its handle stays null.
  EXPECT_EQ(data->params->componentEdgeDetect->paramHandle, nullptr);
  EXPECT_TRUE(host.errors().empty());
}

TEST_F(InstanceActions, ContextIsRecordedAndBothContextsBehaveAlike) {
  std::vector<std::vector<std::string>> logs;
  for (const char *context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
    SCOPED_TRACE(context);
    auto instance = plugin.newInstance(context);
    const std::string self = instance->effect().label();
    host.log().clear();
    ASSERT_EQ(instance->create(), kOfxStatOK);
    EXPECT_EQ(static_cast<MyInstanceData *>(instance->instanceData())->isGeneralContext,
              std::string(context) == kOfxImageEffectContextGeneral);
    EXPECT_EQ(instance->instanceChanged(kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode"), kOfxStatOK);
    EXPECT_EQ(instance->isIdentity(3.0).status, kOfxStatReplyDefault);
    EXPECT_EQ(instance->destroy(), kOfxStatOK);

    std::vector<std::string> lines;
    for (const Call &c : host.log().calls()) {
      // The instance label is stripped from targets, and values of string reads, pointers and
      // handles are dropped, because these differ between the two instances; what remains must
      // match.
      std::string target = c.target.compare(0, self.size(), self) == 0 ? c.target.substr(self.size()) : c.target;
      std::string value = c.function == "propGetString" || c.function.find("Pointer") != std::string::npos ||
                                  c.function == "paramGetHandle" || c.function == "clipGetHandle"
                              ? ""
                              : c.value;
      lines.push_back(c.function + " " + target + " " + c.name + " " + value);
    }
    logs.push_back(lines);
  }
  // Identical logs mean the context changes nothing but isGeneralContext.
  EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(InstanceActions, ContextThatIsMissingOrNearlyGeneralIsNotGeneral) {
  // Only an exact match counts as general: the empty string, a trailing space and lower case all
  // do not, and in each case create still succeeds.
  for (const char *context : {"", "OfxImageEffectContextGeneral ", "ofximageeffectcontextgeneral"}) {
    auto instance = plugin.newInstance(kOfxImageEffectContextGeneral);
    instance->properties().set(kOfxImageEffectPropContext, context);
    ASSERT_EQ(instance->create(), kOfxStatOK);
    EXPECT_FALSE(static_cast<MyInstanceData *>(instance->instanceData())->isGeneralContext) << '"' << context << '"';
  }
  auto instance = plugin.newInstance(kOfxImageEffectContextGeneral);
  // With the context property removed entirely, create still succeeds and the instance is not
  // general.
  instance->properties().remove(kOfxImageEffectPropContext);
  ASSERT_EQ(instance->create(), kOfxStatOK);
  EXPECT_FALSE(static_cast<MyInstanceData *>(instance->instanceData())->isGeneralContext);
}

// One enabling scenario: the mode at create, the mode put into the host before the change action,
// the action's reason, type and name, and the expected answer.
struct EnableCase {
  const char *what;
  int modeAtCreation;
  int modeBeforeChange;  // set in the host without telling the plug-in
  const char *reason, *type, *name;
  OfxStatus answer;
};

// Lets gtest print a case by its label alone.
void PrintTo(const EnableCase &c, std::ostream *os) { *os << c.what; }

class EnablingRule : public InstanceActions, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnablingRule, EnablesTheManualControlsUnlessAutoAfterTheEditsThatCallForIt) {
  const EnableCase &c = GetParam();
  auto instance = created(c.modeAtCreation);
  // Manual and Off enable the three controls and Auto disables them; kOff gives 1 and kAuto gives
  // 0.
  const int atCreation = c.modeAtCreation != kAuto ? 1 : 0;
  EXPECT_EQ(enabledOf(*instance), std::vector<int>(3, atCreation));
  // Create writes each manual control's flag once, and no other enabled write happens.
  ASSERT_EQ(enabledSets().size(), 3u) << "no other parameter is ever enabled or disabled";

  instance->param("EdgeDetectMode").setValue(c.modeBeforeChange);
  host.log().clear();
  EXPECT_EQ(instance->instanceChanged(c.reason, c.type, c.name), c.answer);

  // On OK the plug-in reads the mode again, writes the three flags at index 0 in kManualControls
  // order, and stores the new mode in its record.
  if (c.answer == kOfxStatOK) {
    const int after = c.modeBeforeChange != kAuto ? 1 : 0;
    EXPECT_EQ(enabledOf(*instance), std::vector<int>(3, after));
    std::vector<Call> sets = enabledSets();
    ASSERT_EQ(sets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sets[i].target, instance->effect().label() + "/param/" + kManualControls[i]);
      EXPECT_EQ(sets[i].index, 0);
    }
    EXPECT_EQ(*static_cast<int *>(recordOf(*instance).EdgeDetectMode->getValue()), c.modeBeforeChange);
  } else {
    // Otherwise nothing is read, looked up or written, and the flags stay as create left them.
    EXPECT_EQ(enabledOf(*instance), std::vector<int>(3, atCreation));
    EXPECT_EQ(enabledSets().size(), 0u);
    EXPECT_EQ(host.log().count("paramGetValue"), 0u);
    EXPECT_EQ(host.log().count("paramGetHandle"), 0u);
  }
  EXPECT_TRUE(host.errors().empty());
}

// Only a user edit of the EdgeDetectMode parameter or of the Source clip answers OK; matching of
// reason and name is case-sensitive, and the type must agree with the name.
INSTANTIATE_TEST_SUITE_P(
    InstanceActions, EnablingRule,
    ::testing::Values(
        EnableCase{"created Auto", kAuto, kAuto, "", "", "", kOfxStatReplyDefault},
        EnableCase{"created Manual", kManual, kManual, "", "", "", kOfxStatReplyDefault},
        EnableCase{"created Off", kOff, kOff, "", "", "", kOfxStatReplyDefault},
        EnableCase{"user sets Off", kAuto, kOff, kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode", kOfxStatOK},
        EnableCase{"user sets Manual", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode",
                   kOfxStatOK},
        EnableCase{"user sets Auto", kOff, kAuto, kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode",
                   kOfxStatOK},
        EnableCase{"plug-in edit", kAuto, kManual, kOfxChangePluginEdited, kOfxTypeParameter, "EdgeDetectMode",
                   kOfxStatReplyDefault},
        EnableCase{"time change", kAuto, kManual, kOfxChangeTime, kOfxTypeParameter, "EdgeDetectMode",
                   kOfxStatReplyDefault},
        EnableCase{"reason in other case", kAuto, kManual, "ofxchangeuseredited", kOfxTypeParameter,
                   "EdgeDetectMode", kOfxStatReplyDefault},
        EnableCase{"showMask edited", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeParameter, "showMask",
                   kOfxStatReplyDefault},
        EnableCase{"edgeWidth edited", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeParameter, "edgeWidth",
                   kOfxStatReplyDefault},
        EnableCase{"mode name in other case", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeParameter,
                   "edgeDetectMode", kOfxStatReplyDefault},
        EnableCase{"Source clip", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeClip, "Source", kOfxStatOK},
        EnableCase{"Source clip to Auto", kManual, kAuto, kOfxChangeUserEdited, kOfxTypeClip, "Source", kOfxStatOK},
        EnableCase{"Output clip", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeClip, "Output", kOfxStatReplyDefault},
        EnableCase{"Source clip by plug-in", kAuto, kManual, kOfxChangePluginEdited, kOfxTypeClip, "Source",
                   kOfxStatReplyDefault},
        EnableCase{"parameter named Source", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeParameter, "Source",
                   kOfxStatReplyDefault},
        EnableCase{"clip named EdgeDetectMode", kAuto, kManual, kOfxChangeUserEdited, kOfxTypeClip, "EdgeDetectMode",
                   kOfxStatReplyDefault}),
    [](const ::testing::TestParamInfo<EnableCase> &info) {
      // Builds test names by replacing every non-alphanumeric character with an underscore, so
      // "user sets Off" becomes "user_sets_Off".
      std::string name;
      for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(InstanceActions, UserEditsAutoOffAutoReadTheCurrentValueNotTheValueAtTime) {
  auto instance = created(kAuto);
  standin::Param &mode = instance->param("EdgeDetectMode");
  // At time 0 the mode is Auto; the host's current time sits where it is Off.
  mode.setKey(0, kAuto);
  mode.setKey(10, kOff);
  host.setCurrentTime(10);
  // The action's time is 0 (Auto) while the current time is 10 (Off); the flags come out 1, so the
  // current value decides.
  EXPECT_EQ(instance->instanceChanged(kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode", 0.0), kOfxStatOK);
  EXPECT_EQ(enabledOf(*instance), (std::vector<int>{1, 1, 1}));

  host.setCurrentTime(0);
  // Reversed: current time 0 (Auto) and action time 10 (Off) give 0, again following the current
  // value.
  EXPECT_EQ(instance->instanceChanged(kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode", 10.0), kOfxStatOK);
  EXPECT_EQ(enabledOf(*instance), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(host.log().count("paramGetValueAtTime"), 0u);
}

TEST_F(InstanceActions, IdentityIsNeverClaimedAndRefreshesTheValuesAtItsTime) {
  auto instance = created(kAuto);
  // Expected values assume linear interpolation between the keys: Smoothness is 10 + 2t, so 15 at
  // 2.5 and 25 at 7.5; the mode is Manual before 4 and Off after it; showMask is true from 5 on.
  instance->param("Smoothness").setKey(0, 10.0);
  instance->param("Smoothness").setKey(10, 30.0);
  instance->param("EdgeDetectMode").setKey(0, kManual);
  instance->param("EdgeDetectMode").setKey(4, kOff);
  instance->param("Corvane_on").setValue(0);  // an effect switched off is still not an identity
  instance->param("showMask").setKey(0, 0);
  instance->param("showMask").setKey(5, 1);
  VelmarkParam &record = recordOf(*instance);

  for (double time : {2.5, 7.5}) {
    SCOPED_TRACE(time);
    host.log().clear();
    standin::ActionResult result = instance->isIdentity(time);
    EXPECT_EQ(result.status, kOfxStatReplyDefault);
    // Ten value-at-time reads, one for each parameter handle fetched at create, all at the query's
    // time, with no plain value reads and no property writes.
    EXPECT_EQ(host.log().count("paramGetValueAtTime"), 10u);
    for (const Call &c : host.log().select("paramGetValueAtTime")) EXPECT_EQ(c.time, time) << c.name;
    EXPECT_EQ(host.log().count("paramGetValue"), 0u);
    EXPECT_EQ(host.log().select([](const Call &c) { return c.function.rfind("propSet", 0) == 0; }).size(), 0u);
    // With no property writes, outArgs keeps the name and time the host set up.
    EXPECT_EQ(result.outArgs->getString(kOfxPropName), "");
    EXPECT_EQ(result.outArgs->getDouble(kOfxPropTime), time);

    EXPECT_EQ(*static_cast<double *>(record.Smoothness->getValue()), 10.0 + 2.0 * time);
    EXPECT_EQ(*static_cast<int *>(record.EdgeDetectMode->getValue()), time < 4 ? kManual : kOff);
    EXPECT_EQ(*static_cast<bool *>(record.showMask->getValue()), time >= 5);
    EXPECT_FALSE(*static_cast<bool *>(record.Corvane_on->getValue()));
  }
  // The identity query leaves the enabled state alone.
  EXPECT_EQ(enabledOf(*instance), (std::vector<int>{0, 0, 0}));
}

TEST_F(InstanceActions, TwoInstancesNeverMixTheirValuesOrTheirControls) {
  auto first = created(kAuto);
  auto second = created(kManual);
  first->param("Smoothness").setValue(11.0);
  second->param("Smoothness").setValue(22.0);
  VelmarkParam &a = recordOf(*first);
  VelmarkParam &b = recordOf(*second);
  ASSERT_NE(&a, &b);

  EXPECT_EQ(first->isIdentity(0.0).status, kOfxStatReplyDefault);
  EXPECT_EQ(*static_cast<double *>(a.Smoothness->getValue()), 11.0);
  // b's record still holds a value other than the 22.0 now in the host until its own identity
  // query refreshes it; first's query touched only a.
  EXPECT_EQ(*static_cast<double *>(b.Smoothness->getValue()), 30.5);
  EXPECT_EQ(second->isIdentity(0.0).status, kOfxStatReplyDefault);
  EXPECT_EQ(*static_cast<double *>(a.Smoothness->getValue()), 11.0);
  EXPECT_EQ(*static_cast<double *>(b.Smoothness->getValue()), 22.0);

  first->param("EdgeDetectMode").setValue(kOff);
  host.log().clear();
  // Only first is told of the change; no logged call targets second's label, and b keeps Manual.
  EXPECT_EQ(first->instanceChanged(kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode"), kOfxStatOK);
  EXPECT_EQ(enabledOf(*first), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(*static_cast<int *>(b.EdgeDetectMode->getValue()), kManual);
  const std::string other = second->effect().label();
  EXPECT_EQ(host.log().select([&](const Call &c) { return c.target.compare(0, other.size(), other) == 0; }).size(),
            0u);

  second->param("EdgeDetectMode").setValue(kAuto);
  // A user edit of the Source clip re-reads second's mode and disables its controls, leaving
  // first's flags and a's mode alone.
  EXPECT_EQ(second->instanceChanged(kOfxChangeUserEdited, kOfxTypeClip, "Source"), kOfxStatOK);
  EXPECT_EQ(enabledOf(*second), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(enabledOf(*first), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(*static_cast<int *>(a.EdgeDetectMode->getValue()), kOff);
}

TEST_F(InstanceActions, DestroyWithoutARecordAnswersOkAndFreesNothing) {
  // The instance is never created, so it holds no instance-data pointer.
  auto never = plugin.newInstance(kOfxImageEffectContextFilter);
  host.log().clear();
  EXPECT_EQ(never->destroy(), kOfxStatOK);
  std::vector<Call> calls = host.log().calls();
  // Destroy only reads the property set and the instance-data pointer; finding it null, it frees
  // nothing and answers OK.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, "getPropertySet");
  EXPECT_EQ(calls[1].function, "propGetPointer");
  EXPECT_EQ(calls[1].name, kOfxPropInstanceData);

  // A created one is destroyed with one read of its record and nothing else.
  auto instance = created(kAuto);
  host.log().clear();
  EXPECT_EQ(instance->destroy(), kOfxStatOK);
  // A created instance also takes exactly those two calls to destroy.
  EXPECT_EQ(host.log().size(), 2u);
  EXPECT_TRUE(host.errors().empty());
}

// A host that goes on after a failed create-instance (or a hostile one)
// holds no record: every action answers without touching memory, fetches
// nothing and leaves outArgs to the host's defaults. Only the regions of
// interest, which need no record, answer as usual.
struct NoRecordCase {
  // One action run on an instance that was never created: its label, how to run it, the expected
  // status, and whether it may write outArgs.
  const char *name;
  OfxStatus (*act)(standin::Instance &);
  OfxStatus status;
  bool writesOutArgs;
};
// Render answers Failed, RegionsOfInterest answers OK and is the only action that writes outArgs,
// Destroy answers OK, and every other action answers ReplyDefault.
const NoRecordCase kNoRecordCases[] = {
    {"Render", [](standin::Instance &i) { return i.render(3.0); }, kOfxStatFailed, false},
    {"IsIdentity", [](standin::Instance &i) { return i.isIdentity(3.0).status; }, kOfxStatReplyDefault, false},
    {"InstanceChangedSource",
     [](standin::Instance &i) { return i.instanceChanged(kOfxChangeUserEdited, kOfxTypeClip, "Source"); },
     kOfxStatReplyDefault, false},
    {"InstanceChangedEdgeMode",
     [](standin::Instance &i) { return i.instanceChanged(kOfxChangeUserEdited, kOfxTypeParameter, "EdgeDetectMode"); },
     kOfxStatReplyDefault, false},
    {"RegionOfDefinition", [](standin::Instance &i) { return i.regionOfDefinition(3.0).status; }, kOfxStatReplyDefault,
     false},
    {"RegionsOfInterest", [](standin::Instance &i) { return i.regionsOfInterest(3.0, {0, 0, 8, 8}).status; },
     kOfxStatOK, true},
    {"ClipPreferences", [](standin::Instance &i) { return i.clipPreferences().status; }, kOfxStatReplyDefault, false},
    {"TimeDomain", [](standin::Instance &i) { return i.timeDomain().status; }, kOfxStatReplyDefault, false},
    {"Destroy", [](standin::Instance &i) { return i.destroy(); }, kOfxStatOK, false},
};

TEST_F(InstanceActions, EveryActionWithoutARecordAnswersAndTouchesNothing) {
  for (const NoRecordCase &c : kNoRecordCases) {
    SCOPED_TRACE(c.name);
    auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
    standin::ImageLayout layout;
    // Both clips get images, so any failure comes from the missing record and not from missing
    // input.
    instance->clip("Source").setImage(layout);
    instance->clip("Output").setImage(layout);
    host.log().clear();
    EXPECT_EQ(c.act(*instance), c.status);

    std::vector<std::string> outArgsWrites, fetched;
    for (const Call &call : host.log().calls()) {
      // An outArgs write is any propSet call on a target starting with "outArgs/".
      if (call.target.rfind("outArgs/", 0) == 0 && call.function.rfind("propSet", 0) == 0)
        outArgsWrites.push_back(call.name);
      // Counts as a fetch: any clip or param function, a parameter-set fetch, or an integer
      // property write.
      if (call.function.rfind("clip", 0) == 0 || call.function.rfind("param", 0) == 0 ||
          call.function == "getParamSet" || call.function == "propSetInt")
        fetched.push_back(call.function + " " + call.name);
    }
    EXPECT_EQ(outArgsWrites.empty(), !c.writesOutArgs) << ::testing::PrintToString(outArgsWrites);
    EXPECT_EQ(fetched, std::vector<std::string>{});
    // No action may create a record on the way.
    EXPECT_EQ(instance->instanceData(), nullptr);
    EXPECT_TRUE(host.errors().empty());
  }
}

}  // namespace

// Ownership and running out of memory, watched through a replaceable global
// operator new that records what the watched thread allocates and frees, and
// can fail a chosen allocation on request. Unwatched threads and unwatched
// stretches pass straight to malloc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <set>
#include <vector>

#include "actions.h"
#include "host_suites.h"
#include "plugin.h"
#include "velmark_param.h"

namespace allocwatch {

constexpr int kMaxLive = 16384;
constexpr int kMaxDeleted = 16384;

thread_local bool tWatched = false;  // only the test's own thread is watched
thread_local int tPaused = 0;        // > 0 while inside the host: its allocations are its own
long gCounted = 0;
long gFailAt = 0;  // 0: never fail
void *gLive[kMaxLive];
int gLiveCount = 0;
bool gLiveOverflow = false;
void *gDeleted[kMaxDeleted];
int gDeletedCount = 0;

bool active() { return tWatched && tPaused == 0; }

void start(long failAt = 0) {
  gCounted = 0;
  gFailAt = failAt;
  gLiveCount = 0;
  gLiveOverflow = false;
  gDeletedCount = 0;
  tWatched = true;
}

void stop() { tWatched = false; }

// Allocations made while watched and not yet freed.
int live() { return gLiveCount; }

// How many times p was freed while watched.
int timesDeleted(const void *p) { return static_cast<int>(std::count(gDeleted, gDeleted + gDeletedCount, p)); }

struct Pause {
  Pause() { ++tPaused; }
  ~Pause() { --tPaused; }
};

void *allocate(std::size_t n) {
  bool watched = active();
  if (watched && ++gCounted == gFailAt) throw std::bad_alloc();
  void *p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  if (watched) {
    if (gLiveCount < kMaxLive)
      gLive[gLiveCount++] = p;
    else
      gLiveOverflow = true;
  }
  return p;
}

void release(void *p) {
  if (p == nullptr) return;
  if (tWatched) {
    if (gDeletedCount < kMaxDeleted) gDeleted[gDeletedCount++] = p;
    for (int i = 0; i < gLiveCount; ++i)
      if (gLive[i] == p) {
        gLive[i] = gLive[--gLiveCount];
        break;
      }
  }
  std::free(p);
}

}  // namespace allocwatch

void *operator new(std::size_t n) { return allocwatch::allocate(n); }
void *operator new[](std::size_t n) { return allocwatch::allocate(n); }
void operator delete(void *p) noexcept { allocwatch::release(p); }
void operator delete[](void *p) noexcept { allocwatch::release(p); }
void operator delete(void *p, std::size_t) noexcept { allocwatch::release(p); }
void operator delete[](void *p, std::size_t) noexcept { allocwatch::release(p); }

namespace {

// The host's suites behind wrappers that stop watching while the host works,
// so that only the plug-in's own allocations are counted and failed.
OfxImageEffectSuiteV1 gHostEffect, gQuietEffect;
OfxPropertySuiteV1 gHostProp, gQuietProp;
OfxParameterSuiteV1 gHostParam, gQuietParam;

#define QUIET(suite, member) \
  gQuiet##suite.member = [](auto... a) { \
    allocwatch::Pause pause; \
    return gHost##suite.member(a...); \
  }

// Creating an instance reads one current value: the edge mode, an int.
OfxStatus quietParamGetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  int *value = va_arg(args, int *);
  va_end(args);
  allocwatch::Pause pause;
  return gHostParam.paramGetValue(param, value);
}

class QuietHostSuites {
 public:
  QuietHostSuites() : effect_(gEffectHost), prop_(gPropHost), param_(gParamHost) {
    gQuietEffect = gHostEffect = *gEffectHost;
    gQuietProp = gHostProp = *gPropHost;
    gQuietParam = gHostParam = *gParamHost;
    QUIET(Effect, getPropertySet);
    QUIET(Effect, getParamSet);
    QUIET(Effect, clipGetHandle);
    QUIET(Effect, clipGetPropertySet);
    QUIET(Prop, propSetPointer);
    QUIET(Prop, propSetString);
    QUIET(Prop, propSetInt);
    QUIET(Prop, propGetPointer);
    QUIET(Prop, propGetString);
    QUIET(Prop, propGetDouble);
    QUIET(Prop, propGetInt);
    QUIET(Param, paramGetHandle);
    gQuietParam.paramGetValue = quietParamGetValue;
    gEffectHost = &gQuietEffect;
    gPropHost = &gQuietProp;
    gParamHost = &gQuietParam;
  }
  ~QuietHostSuites() {
    gEffectHost = effect_;
    gPropHost = prop_;
    gParamHost = param_;
  }

 private:
  const OfxImageEffectSuiteV1 *effect_;
  const OfxPropertySuiteV1 *prop_;
  const OfxParameterSuiteV1 *param_;
};

TEST(ParamsOwnership, DestroyingARecordDeletesEachOfItsElementsOnceAndNothingElse) {
  VelmarkParam *other = new VelmarkParam();
  std::vector<uiElement *> mine;
  mine.reserve(64);  // so that keeping the list allocates nothing while watched
  allocwatch::start();
  VelmarkParam *record = new VelmarkParam();
  mine.assign(record->elementList.begin(), record->elementList.end());
  delete record;
  allocwatch::stop();

  ASSERT_EQ(mine.size(), 27u);
  for (uiElement *e : mine) EXPECT_EQ(allocwatch::timesDeleted(e), 1);
  for (uiElement *e : other->elementList) EXPECT_EQ(allocwatch::timesDeleted(e), 0);
  // Strings, option texts, child lists and both lists went too.
  EXPECT_FALSE(allocwatch::gLiveOverflow);
  EXPECT_EQ(allocwatch::live(), 0);

  // The other record is untouched and still whole.
  EXPECT_EQ(other->page->children[2]->name, "advancedGroup");
  EXPECT_EQ(other->EdgeDetectMode->options.back(), "Off");
  delete other;
}

// Texts long enough to live on the heap, so that releasing them shows.
TEST(ParamsOwnership, DeletingAnElementReleasesEverythingItHolds) {
  const std::string n = "a name too long for any small-string buffer";
  std::vector<std::string> options = {n + " first option", n + " second option", n + " third option"};
  VQ_Pixel<double> colour{0.1, 0.2, 0.3, 1.0};
  uiGroup parent(n, n, n, n, nullptr);
  allocwatch::start();
  std::vector<uiElement *> built = {
      new uiFloatSlider(n, n, n, n, 1, 0, 2, 0, 2, 1, &parent),
      new uiIntegerSlider(n, n, n, n, 1, 0, 2, 0, 2, &parent),
      new uiColorPick(n, n, n, n, &colour, &parent),
      new uiCheckBox(n, n, n, n, true, &parent),
      new uiPullDownChoice(n, n, n, n, options, 0, &parent),
      new uiGroup(n, n, n, n, &parent),
  };
  built.push_back(new uiPage(n, n, n, n, built, nullptr));
  ASSERT_GT(allocwatch::live(), 7 * 5);
  for (uiElement *e : built) delete e;
  built.clear();
  built.shrink_to_fit();
  allocwatch::stop();
  EXPECT_FALSE(allocwatch::gLiveOverflow);
  EXPECT_EQ(allocwatch::live(), 0);
  EXPECT_EQ(parent.name, n);
}

// Every allocation the constructor makes is failed in turn: each failure
// leaves the constructor as std::bad_alloc with everything built so far freed.
TEST(ParamsOwnership, ConstructionThatRunsOutOfMemoryReleasesWhatItBuilt) {
  allocwatch::start();
  delete new VelmarkParam();
  allocwatch::stop();
  const long total = allocwatch::gCounted;
  ASSERT_GT(total, 27);

  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    allocwatch::start(n);
    bool threw = false;
    try {
      delete new VelmarkParam();
    } catch (const std::bad_alloc &) {
      threw = true;
    }
    allocwatch::stop();
    EXPECT_TRUE(threw);
    EXPECT_EQ(allocwatch::live(), 0);
  }
}

// Fails the first allocation (the instance record), the second (the
// parameter record's storage) and every later one (inside its constructor)
// in turn.
TEST(ParamsOwnership, CreatingAnInstanceWithoutMemoryLeavesNoTrace) {
  standin::Host host;
  standin::Plugin plugin(host, &basicPlugin);
  ASSERT_EQ(plugin.describe(), kOfxStatOK);
  ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  QuietHostSuites quiet;

  long total = 0;
  {
    auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
    OfxImageEffectHandle effect = instance->effect().handle();
    allocwatch::start();
    OfxStatus created = pluginMain(kOfxActionCreateInstance, effect, nullptr, nullptr);
    allocwatch::stop();
    total = allocwatch::gCounted;
    ASSERT_EQ(created, kOfxStatOK);
    ASSERT_NE(instance->instanceData(), nullptr);
    allocwatch::start();
    EXPECT_EQ(pluginMain(kOfxActionDestroyInstance, effect, nullptr, nullptr), kOfxStatOK);
    allocwatch::stop();
    EXPECT_EQ(allocwatch::live(), 0);
  }
  ASSERT_GT(total, 2);

  for (long n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    auto instance = plugin.newInstance(kOfxImageEffectContextFilter);
    host.log().clear();
    allocwatch::start(n);
    OfxStatus status = pluginMain(kOfxActionCreateInstance, instance->effect().handle(), nullptr, nullptr);
    allocwatch::stop();

    EXPECT_EQ(status, kOfxStatErrMemory);
    EXPECT_EQ(allocwatch::live(), 0);
    EXPECT_FALSE(allocwatch::gLiveOverflow);
    EXPECT_EQ(host.log().count("paramGetHandle"), 0u);
    EXPECT_EQ(host.log().count("paramGetValue"), 0u);
    EXPECT_EQ(host.log().count("propSetInt"), 0u);
    EXPECT_EQ(host.log().count("propSetPointer"), 0u);
    EXPECT_EQ(instance->instanceData(), nullptr);
    for (standin::Param *p : instance->params().params())
      EXPECT_EQ(p->properties().getInt(kOfxParamPropEnabled), 1) << p->name();
  }
}

}  // namespace

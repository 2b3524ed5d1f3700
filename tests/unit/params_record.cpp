// The parameter record as built: which elements, in which lists and orders,
// with which texts, parents, defaults and ranges. No host is involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "velmark_param.h"

namespace {

enum class Kind { Float, Integer, Colour, Check, Choice, Group, Page };

// Tries the casts in a fixed order and returns the kind of the first that succeeds. An element of
// none of the seven classes records a non-fatal failure and is reported as Group, so the calling
// test keeps running and lists every mismatch.
Kind kindOf(uiElement *e) {
  if (dynamic_cast<uiFloatSlider *>(e)) return Kind::Float;
  if (dynamic_cast<uiIntegerSlider *>(e)) return Kind::Integer;
  if (dynamic_cast<uiColorPick *>(e)) return Kind::Colour;
  if (dynamic_cast<uiCheckBox *>(e)) return Kind::Check;
  if (dynamic_cast<uiPullDownChoice *>(e)) return Kind::Choice;
  if (dynamic_cast<uiGroup *>(e)) return Kind::Group;
  if (dynamic_cast<uiPage *>(e)) return Kind::Page;
  ADD_FAILURE() << "unknown kind for " << e->name;
  return Kind::Group;
}

// One expected element: its kind, the three texts and scriptName compared field by field, the
// parent's name, and whether the element must also appear in uiList. Groups use an empty
// scriptName.
struct ElementRow {
  Kind kind;
  const char *name, *label, *hint, *scriptName;
  const char *parent;  // null: no parent
  bool inHostList;
};

// Creation order.
const ElementRow kElements[] = {
    {Kind::Group, "componentSkinDetail", "Skin Detail", "Param of skin detail", "", nullptr, true},
    {Kind::Check, "Corvane_on", "Corvane On", "Corvane On/OFF", "corvane_on", "componentSkinDetail", true},
    {Kind::Float, "Smoothness", "Smoothness", "Smoothness in the skin", "smoothness", "componentSkinDetail", true},
    {Kind::Float, "Texture", "Texture", "Texture in the skin", "texture", "componentSkinDetail", true},
    {Kind::Float, "TextureTransparency", "Texture Trans", "Texture Transparency in the skin", "texture_transparency",
     "componentSkinDetail", true},
    {Kind::Group, "componentEdgeDetect", "Edge Detect", "Edge Detect component", "", nullptr, true},
    {Kind::Choice, "EdgeDetectMode", "Detect Mode", "Edge Detect Mode", "edge_detect_mode", "componentEdgeDetect",
     true},
    {Kind::Check, "showMask", "Show Mask", "show mask", "show_mask", "componentEdgeDetect", true},
    {Kind::Float, "edgeWidth", "Edge Width", "Edge Width", "edge_width", "componentEdgeDetect", true},
    {Kind::Float, "threshold", "Threshold", "Threshold", "threshold", "componentEdgeDetect", true},
    {Kind::Float, "borderBlur", "Border Blur", "Border Blur", "border_blur", "componentEdgeDetect", true},
    {Kind::Group, "componentConcealer", "Concealer", "Concealer component", "", nullptr, false},
    {Kind::Check, "concealerOn", "Concealer On", "Concealer On/Off", "concealer_on", "componentConcealer", false},
    {Kind::Choice, "concealerShift", "concealer Shift", "Concealer Shift", "concealer_shift", "componentConcealer",
     false},
    {Kind::Float, "concealerSize", "concealer Size", "Concealer Size", "concealer_size", "componentConcealer", false},
    {Kind::Check, "concealerShowMask", "Show Mask", "Concealer show mask", "concealer_show_mask",
     "componentConcealer", false},
    {Kind::Group, "advancedGroup", "Advanced", "Advanced component", "", nullptr, true},
    {Kind::Check, "openclMode", "GPU(OpenCL)", "OpenCL Mode", "opencl_mode", "advancedGroup", true},
    {Kind::Group, "experimentalGroup", "Experimental", "Experimental component", "", nullptr, false},
    {Kind::Colour, "skinRGB1", "skin RGB1", "skin RGB1", "skinRGB1", "experimentalGroup", false},
    {Kind::Colour, "skinRGB2", "skin RGB2", "skin RGB2", "skinRGB2", "experimentalGroup", false},
    {Kind::Check, "chromaMode", "Chroma", "Chroma Mode", "chromaMode", "experimentalGroup", false},
    {Kind::Check, "bilateralMode", "Bilateral", "Bilateral Mode", "bilateralMode", "experimentalGroup", false},
    {Kind::Integer, "bilateralDiameter", "Diameter", "Diameter", "bilateralDiameter", "experimentalGroup", false},
    {Kind::Float, "bilateralSigmaC", "Sigma Chroma", "Sigma Chroma", "bilateralSigmaC", "experimentalGroup", false},
    {Kind::Float, "bilateralSigmaS", "Sigma Space", "Sigma Space", "bilateralSigmaS", "experimentalGroup", false},
    {Kind::Page, "VQ_Corvane", "VQ_Corvane", "VQ_Corvane", "vq_corvane", nullptr, true},
};

// Expected numbers for one float slider. The display range may be narrower than the hard range:
// concealerSize accepts 0..50 but is shown as 0..30.
struct FloatRow {
  const char *name;
  double def, min, max, displayMin, displayMax;
  int digits;
};
// Rows are looked up by name, so their order need not follow creation order.
const FloatRow kFloats[] = {
    {"Smoothness", 30.5, 0, 100, 0, 100, 1},         {"Texture", 5, 0, 30, 0, 30, 1},
    {"TextureTransparency", 0, 0, 100, 0, 100, 1},   {"edgeWidth", 50, 0, 100, 0, 100, 1},
    {"threshold", 4, 0, 10, 0, 10, 1},               {"borderBlur", 25, 0, 100, 0, 100, 1},
    {"concealerSize", 13, 0, 50, 0, 30, 1},          {"bilateralSigmaC", 0.1, 0, 2, 0, 1, 3},
    {"bilateralSigmaS", 10, 0, 100, 0, 50, 1},
};

// Expected default of one check box, looked up by name like the float rows.
struct CheckRow {
  const char *name;
  bool def;
};
const CheckRow kChecks[] = {{"Corvane_on", true},     {"showMask", false},      {"concealerOn", true},
                            {"concealerShowMask", false}, {"openclMode", false}, {"chromaMode", false},
                            {"bilateralMode", false}};

// Linear search of elementList that returns the first element with that name. A missing name
// records a failure and returns null, so callers assert on the result before dereferencing it.
uiElement *byName(VelmarkParam &p, const std::string &name) {
  for (uiElement *e : p.elementList)
    if (e->name == name) return e;
  ADD_FAILURE() << "no element " << name;
  return nullptr;
}

// Null entries become "<null>", so comparing two name lists reports a placeholder instead of
// dereferencing null.
std::vector<std::string> namesOf(const std::vector<uiElement *> &list) {
  std::vector<std::string> names;
  for (uiElement *e : list) names.push_back(e ? e->name : "<null>");
  return names;
}

// Checks the count first so the indexed loop cannot run past elementList. paramHandle must still
// be null because a freshly built record is bound to no host instance.
TEST(ParamsRecord, ElementsInCreationOrderWithTheirTextsAndParents) {
  VelmarkParam p;
  ASSERT_EQ(p.elementList.size(), std::size(kElements));
  for (size_t i = 0; i < std::size(kElements); ++i) {
    const ElementRow &row = kElements[i];
    uiElement *e = p.elementList[i];
    SCOPED_TRACE(row.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, row.name);
    EXPECT_EQ(kindOf(e), row.kind);
    EXPECT_EQ(e->label, row.label);
    EXPECT_EQ(e->hint, row.hint);
    EXPECT_EQ(e->scriptName, row.scriptName);
    EXPECT_EQ(e->paramHandle, nullptr);
    if (row.parent == nullptr) {
      EXPECT_EQ(e->parent, nullptr);
    } else {
      // The parent is an element of the same record, built before the child.
      ASSERT_NE(e->parent, nullptr);
      EXPECT_EQ(e->parent->name, row.parent);
      // Searches only the elements before index i. A parent built after its child, or one taken
      // from another record, would not be found there.
      auto pos = std::find(p.elementList.begin(), p.elementList.begin() + i, e->parent);
      EXPECT_NE(pos, p.elementList.begin() + i);
    }
  }
}

// The host list is built from the rows whose inHostList flag is true, in table order, and compared
// name by name with uiList.
TEST(ParamsRecord, HostListIsTableOneInDefinitionOrder) {
  VelmarkParam p;
  std::vector<std::string> expected;
  for (const ElementRow &row : kElements)
    if (row.inHostList) expected.push_back(row.name);
  // Counts the flagged rows: 5 from skin detail, 6 from edge detect, 2 from advanced and the page
  // make 14. This catches an edited flag in the table before the list comparison.
  ASSERT_EQ(expected.size(), 14u);
  EXPECT_EQ(namesOf(p.uiList), expected);

  // The host list holds the record's own elements, not copies.
  for (uiElement *e : p.uiList) EXPECT_EQ(e, byName(p, e->name));
  // The page is built last and closes both lists.
  EXPECT_EQ(p.uiList.back(), p.page);
  EXPECT_EQ(p.elementList.back(), p.page);
}

TEST(ParamsRecord, NamedMembersPointAtTheirElements) {
  VelmarkParam p;
  // Each named pointer member paired with the element name that byName must resolve to the same
  // object.
  const std::pair<uiElement *, const char *> members[] = {
      {p.componentSkinDetail, "componentSkinDetail"},
      {p.Smoothness, "Smoothness"},
      {p.Texture, "Texture"},
      {p.TextureTransparency, "TextureTransparency"},
      {p.componentEdgeDetect, "componentEdgeDetect"},
      {p.EdgeDetectMode, "EdgeDetectMode"},
      {p.showMask, "showMask"},
      {p.edgeWidth, "edgeWidth"},
      {p.borderBlur, "borderBlur"},
      {p.threshold, "threshold"},
      {p.concealerShowMask, "concealerShowMask"},
      {p.openclMode, "openclMode"},
      {p.Corvane_on, "Corvane_on"},
      {p.componentConcealer, "componentConcealer"},
      {p.concealerOn, "concealerOn"},
      {p.concealerShift, "concealerShift"},
      {p.concealerSize, "concealerSize"},
      {p.chromaMode, "chromaMode"},
      {p.skinRGB1, "skinRGB1"},
      {p.skinRGB2, "skinRGB2"},
      {p.bilateralMode, "bilateralMode"},
      {p.bilateralDiameter, "bilateralDiameter"},
      {p.bilateralSigmaC, "bilateralSigmaC"},
      {p.bilateralSigmaS, "bilateralSigmaS"},
      {p.advancedGroup, "advancedGroup"},
      {p.experimentalGroup, "experimentalGroup"},
      {p.page, "VQ_Corvane"},
  };
  std::set<uiElement *> distinct;
  for (const auto &[member, name] : members) {
    SCOPED_TRACE(name);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member, byName(p, name));
    distinct.insert(member);
  }
  // 27 pairs must give 27 distinct pointers, so no two members alias one element. This is also the
  // row count of kElements, so every element has exactly one member.
  EXPECT_EQ(distinct.size(), 27u);
}

// Only the three groups flagged for the host list are children of the page, in creation order. The
// concealer and experimental groups are absent.
TEST(ParamsRecord, PageListsTheThreeHostGroupsInOrder) {
  VelmarkParam p;
  EXPECT_EQ(namesOf(p.page->children),
            (std::vector<std::string>{"componentSkinDetail", "componentEdgeDetect", "advancedGroup"}));
  EXPECT_EQ(p.page->children[0], p.componentSkinDetail);
  EXPECT_EQ(p.page->children[1], p.componentEdgeDetect);
  EXPECT_EQ(p.page->children[2], p.advancedGroup);
}

// getValue returns an untyped pointer that must be cast to the slider's value type. The cached
// value starts equal to the default. Exact equality works because both sides come from the same
// literals.
TEST(ParamsRecord, FloatSlidersHoldTheirDefaultsAndRanges) {
  VelmarkParam p;
  for (const FloatRow &row : kFloats) {
    SCOPED_TRACE(row.name);
    auto *s = dynamic_cast<uiFloatSlider *>(byName(p, row.name));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->defaultValue, row.def);
    EXPECT_EQ(*static_cast<double *>(s->getValue()), row.def);
    EXPECT_EQ(s->minValue, row.min);
    EXPECT_EQ(s->maxValue, row.max);
    EXPECT_EQ(s->displayMin, row.displayMin);
    EXPECT_EQ(s->displayMax, row.displayMax);
    EXPECT_EQ(s->digits, row.digits);
  }
}

// A choice's default is an index into its options, so 0 selects "Auto" and "+y".
TEST(ParamsRecord, CheckBoxesChoicesAndIntegerSliderHoldTheirDefaults) {
  VelmarkParam p;
  for (const CheckRow &row : kChecks) {
    SCOPED_TRACE(row.name);
    auto *c = dynamic_cast<uiCheckBox *>(byName(p, row.name));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->defaultValue, row.def);
    EXPECT_EQ(*static_cast<bool *>(c->getValue()), row.def);
  }

  EXPECT_EQ(p.EdgeDetectMode->options, (std::vector<std::string>{"Auto", "Manual", "Off"}));
  EXPECT_EQ(p.EdgeDetectMode->defaultValue, 0);
  EXPECT_EQ(*static_cast<int *>(p.EdgeDetectMode->getValue()), 0);
  EXPECT_EQ(p.concealerShift->options, (std::vector<std::string>{"+y", "-y", "+x", "-x"}));
  EXPECT_EQ(p.concealerShift->defaultValue, 0);
  EXPECT_EQ(*static_cast<int *>(p.concealerShift->getValue()), 0);

  // The integer slider's display maximum of 20 is narrower than its hard maximum of 100.
  uiIntegerSlider *d = p.bilateralDiameter;
  EXPECT_EQ(d->defaultValue, 2);
  EXPECT_EQ(*static_cast<int *>(d->getValue()), 2);
  EXPECT_EQ(d->minValue, 0);
  EXPECT_EQ(d->maxValue, 100);
  EXPECT_EQ(d->displayMin, 0);
  EXPECT_EQ(d->displayMax, 20);
}

// The expected channels are computed as the same divisions by 255, so exact equality holds. The
// cached value and defaultValue are both checked, and both must carry alpha 1.
TEST(ParamsRecord, ColoursAreTheExactQuotientsWithOpaqueAlpha) {
  VelmarkParam p;
  const struct {
    uiColorPick *pick;
    double r, g, b;
  } rows[] = {{p.skinRGB1, 200.0 / 255.0, 150.0 / 255.0, 140.0 / 255.0},
              {p.skinRGB2, 70.0 / 255.0, 40.0 / 255.0, 40.0 / 255.0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pick->name);
    const VQ_Pixel<double> *cached = static_cast<const VQ_Pixel<double> *>(row.pick->getValue());
    // Checks the cached value and the default with one loop body.
    for (const VQ_Pixel<double> *px : {cached, static_cast<const VQ_Pixel<double> *>(&row.pick->defaultValue)}) {
      EXPECT_EQ(px->r, row.r);
      EXPECT_EQ(px->g, row.g);
      EXPECT_EQ(px->b, row.b);
      EXPECT_EQ(px->a, 1.0);
    }
  }
}

// Groups and the page carry no value and return null from getValue. Every valued element returns a
// non-null address that is the same on each call.
TEST(ParamsRecord, ValueAddressesAreStableAndGroupsHaveNone) {
  VelmarkParam p;
  for (uiElement *e : p.elementList) {
    SCOPED_TRACE(e->name);
    Kind k = kindOf(e);
    if (k == Kind::Group || k == Kind::Page) {
      EXPECT_EQ(e->getValue(), nullptr);
    } else {
      EXPECT_NE(e->getValue(), nullptr);
      EXPECT_EQ(e->getValue(), e->getValue());
    }
  }
  // For a float, a colour and a check box, that address is the element's own value member, so
  // writes through it change the cached value.
  EXPECT_EQ(p.Smoothness->getValue(), &p.Smoothness->value);
  EXPECT_EQ(p.skinRGB1->getValue(), &p.skinRGB1->value);
  EXPECT_EQ(p.openclMode->getValue(), &p.openclMode->value);
}

// Two records must not share any element pointer, parent or page child. A write through one record
// must leave the other record and the global gVelmarkParam at their defaults.
TEST(ParamsRecord, TwoRecordsShareNoElementAndNoValue) {
  VelmarkParam a, b;
  std::set<uiElement *> ofA(a.elementList.begin(), a.elementList.end());
  for (uiElement *e : b.elementList) EXPECT_EQ(ofA.count(e), 0u) << e->name;
  // Parents and page children stay inside their own record.
  for (uiElement *e : b.elementList) {
    if (e->parent) {
      EXPECT_EQ(ofA.count(e->parent), 0u) << e->name;
    }
  }
  for (uiElement *child : b.page->children) EXPECT_EQ(ofA.count(child), 0u);

  *static_cast<double *>(a.Smoothness->getValue()) = 99.0;
  *static_cast<int *>(a.EdgeDetectMode->getValue()) = 2;
  EXPECT_EQ(*static_cast<double *>(b.Smoothness->getValue()), 30.5);
  EXPECT_EQ(*static_cast<int *>(b.EdgeDetectMode->getValue()), 0);
  EXPECT_EQ(*static_cast<double *>(gVelmarkParam.Smoothness->getValue()), 30.5);
}

// The options vector and the pointed-to colour are copied at construction, so later changes to the
// caller's objects do not reach the element. No value is range-checked: choice index 5 with three
// options is kept, and so is 150 on a 0..100 slider, both as value and as default.
TEST(ParamsElements, ConstructorsKeepTheirOwnCopiesAndCheckNothing) {
  std::vector<std::string> options{"Auto", "Manual", "Off"};
  uiPullDownChoice choice("c", "C", "h", "c_s", options, 5, nullptr);
  options[0] = "changed";
  options.clear();
  EXPECT_EQ(choice.options, (std::vector<std::string>{"Auto", "Manual", "Off"}));
  EXPECT_EQ(choice.value, 5);

  VQ_Pixel<double> colour{0.2, 0.4, 0.6, 1.0};
  uiColorPick pick("p", "P", "h", "p_s", &colour, nullptr);
  colour = {0, 0, 0, 0};
  for (const VQ_Pixel<double> &px : {pick.value, pick.defaultValue}) {
    EXPECT_EQ(px.r, 0.2);
    EXPECT_EQ(px.g, 0.4);
    EXPECT_EQ(px.b, 0.6);
    EXPECT_EQ(px.a, 1.0);
  }

  uiFloatSlider outOfRange("f", "F", "h", "f_s", 150, 0, 100, 0, 100, 1, nullptr);
  EXPECT_EQ(outOfRange.value, 150);
  EXPECT_EQ(outOfRange.defaultValue, 150);
}

// A page or group does not delete the elements it lists. The group survives deleting the page, and
// the child can still be read and deleted after its parent is gone.
TEST(ParamsElements, DeletingPageOrGroupLeavesTheChildrenAlive) {
  auto *group = new uiGroup("g", "G", "h", "", nullptr);
  auto *child = new uiCheckBox("c", "C", "h", "c_s", true, group);
  auto *page = new uiPage("p", "P", "h", "p_s", std::vector<uiElement *>{group, child}, nullptr);
  delete page;
  EXPECT_EQ(group->name, "g");
  delete group;
  // The child's parent now dangles; deleting it must not read it.
  EXPECT_TRUE(*static_cast<bool *>(child->getValue()));
  delete child;
}

}  // namespace

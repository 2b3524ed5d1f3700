/*
 * Defines an effect's host parameters and reads their values back. On describe, createUI on each
 * element calls defineParam to create the parameter, sets its default, ranges or options, and ends
 * with hint, script name, label and parent through sendValuedClosing or sendParent. On an
 * instance, setParamHandle looks the parameter up by name, and storeValueFromUI copies the host's
 * value at a time into the element's value field, whose address getValue returns. Every host call
 * goes through the shared gParamHost and gPropHost pointers, which must be set before any of these
 * methods runs, and setParamHandle must precede storeValueFromUI on the same element.
 */
#include "ui_element.h"

#include <utility>

#include "host_suites.h"
#include "ofx_exceptions.h"

// ---- uiElement -------------------------------------------------------------

uiElement::uiElement(std::string name, std::string label, std::string hint, std::string scriptName,
                     uiElement *parent)
    : name(std::move(name)),
      label(std::move(label)),
      hint(std::move(hint)),
      scriptName(std::move(scriptName)),
      parent(parent),
      paramHandle(nullptr) {}

uiElement::~uiElement() = default;

void uiElement::setParamHandle(OfxParamSetHandle paramSet) {
  // Looks the parameter up by the same name createUI defined, so a name must stay the same between
  // describe and instance; the property set is not wanted, hence the null.
  gParamHost->paramGetHandle(paramSet, name.c_str(), &paramHandle, nullptr);
}

// The base untimed refresh does nothing; only uiPullDownChoice gives it a body, reading the
// current value rather than one at a time.
void uiElement::storeValueFromUI() {}

// Only this step checks its status, because every property set afterwards goes to the props it
// returns.
OfxPropertySetHandle uiElement::defineParam(OfxParamSetHandle paramSet, const char *paramType) const {
  OfxPropertySetHandle props = nullptr;
  OfxStatus status = gParamHost->paramDefine(paramSet, paramType, name.c_str(), &props);
  if (status != kOfxStatOK) throw OfxuStatusException(status);
  return props;
}

void uiElement::sendParent(OfxPropertySetHandle props) const {
  // Top-level elements have a null parent and send no parent property at all.
  if (parent != nullptr) gPropHost->propSetString(props, kOfxParamPropParent, 0, parent->name.c_str());
}

void uiElement::sendValuedClosing(OfxPropertySetHandle props) const {
  gPropHost->propSetString(props, kOfxParamPropHint, 0, hint.c_str());
  gPropHost->propSetString(props, kOfxParamPropScriptName, 0, scriptName.c_str());
  gPropHost->propSetString(props, kOfxPropLabel, 0, label.c_str());
  sendParent(props);
}

// ---- uiFloatSlider ---------------------------------------------------------

uiFloatSlider::uiFloatSlider(std::string name, std::string label, std::string hint, std::string scriptName,
                             double defaultValue, double minValue, double maxValue, double displayMin,
                             double displayMax, int digits, uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent),
      value(defaultValue),
      defaultValue(defaultValue),
      minValue(minValue),
      maxValue(maxValue),
      displayMin(displayMin),
      displayMax(displayMax),
      digits(digits) {}

// The pointer carries no type, so callers must cast it back to double* to read the slider's value.
void *uiFloatSlider::getValue() { return &value; }

void uiFloatSlider::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypeDouble);
  // Each range value is a single-element property, so index 0 throughout.
  gPropHost->propSetDouble(props, kOfxParamPropDefault, 0, defaultValue);
  gPropHost->propSetDouble(props, kOfxParamPropMin, 0, minValue);
  gPropHost->propSetDouble(props, kOfxParamPropMax, 0, maxValue);
  gPropHost->propSetDouble(props, kOfxParamPropDisplayMin, 0, displayMin);
  gPropHost->propSetDouble(props, kOfxParamPropDisplayMax, 0, displayMax);
  gPropHost->propSetInt(props, kOfxParamPropDigits, 0, digits);
  sendValuedClosing(props);
}

// Passes &value as the one double* a double parameter's variadic getter expects.
void uiFloatSlider::storeValueFromUI(double time) { gParamHost->paramGetValueAtTime(paramHandle, time, &value); }

// ---- uiIntegerSlider -------------------------------------------------------

uiIntegerSlider::uiIntegerSlider(std::string name, std::string label, std::string hint, std::string scriptName,
                                 int defaultValue, int minValue, int maxValue, int displayMin, int displayMax,
                                 uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent),
      value(defaultValue),
      defaultValue(defaultValue),
      minValue(minValue),
      maxValue(maxValue),
      displayMin(displayMin),
      displayMax(displayMax) {}

// Callers cast this back to int*.
void *uiIntegerSlider::getValue() { return &value; }

void uiIntegerSlider::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypeInteger);
  gPropHost->propSetInt(props, kOfxParamPropDefault, 0, defaultValue);
  gPropHost->propSetInt(props, kOfxParamPropMin, 0, minValue);
  gPropHost->propSetInt(props, kOfxParamPropMax, 0, maxValue);
  gPropHost->propSetInt(props, kOfxParamPropDisplayMin, 0, displayMin);
  gPropHost->propSetInt(props, kOfxParamPropDisplayMax, 0, displayMax);
  sendValuedClosing(props);
}

// Passes the single int* an integer parameter's getter expects.
void uiIntegerSlider::storeValueFromUI(double time) { gParamHost->paramGetValueAtTime(paramHandle, time, &value); }

// ---- uiColorPick -----------------------------------------------------------

uiColorPick::uiColorPick(std::string name, std::string label, std::string hint, std::string scriptName,
                         VQ_Pixel<double> *defaultColour, uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent),
      value(*defaultColour),
      defaultValue(*defaultColour) {}

// Callers cast this back to VQ_Pixel<double>*.
void *uiColorPick::getValue() { return &value; }

void uiColorPick::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypeRGB);
  // Indices 0, 1 and 2 carry red, green and blue; the default's alpha is never sent.
  gPropHost->propSetDouble(props, kOfxParamPropDefault, 0, defaultValue.r);
  gPropHost->propSetDouble(props, kOfxParamPropDefault, 1, defaultValue.g);
  gPropHost->propSetDouble(props, kOfxParamPropDefault, 2, defaultValue.b);
  sendValuedClosing(props);
}

// Alpha never travels: the host's colour has three components.
void uiColorPick::storeValueFromUI(double time) {
  // The three double* go in r, g, b order; alpha keeps what the constructor copied from the
  // default colour.
  gParamHost->paramGetValueAtTime(paramHandle, time, &value.r, &value.g, &value.b);
}

// ---- uiCheckBox ------------------------------------------------------------

uiCheckBox::uiCheckBox(std::string name, std::string label, std::string hint, std::string scriptName,
                       bool defaultValue, uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent),
      value(defaultValue),
      defaultValue(defaultValue) {}

// Callers cast this back to bool*.
void *uiCheckBox::getValue() { return &value; }

void uiCheckBox::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypeBoolean);
  // Booleans travel as ints, so true is sent as 1 and false as 0.
  gPropHost->propSetInt(props, kOfxParamPropDefault, 0, defaultValue ? 1 : 0);
  sendValuedClosing(props);
}

// Hosts write an int; a refresh that writes nothing leaves 0, so false.
void uiCheckBox::storeValueFromUI(double time) {
  int hostValue = 0;
  gParamHost->paramGetValueAtTime(paramHandle, time, &hostValue);
  // Any positive int reads as true: 1 gives true and 0 gives false.
  value = hostValue > 0;
}

// ---- uiPullDownChoice ------------------------------------------------------

uiPullDownChoice::uiPullDownChoice(std::string name, std::string label, std::string hint, std::string scriptName,
                                   std::vector<std::string> &options, int defaultValue, uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent),
      value(defaultValue),
      defaultValue(defaultValue),
      options(options) {}

// Callers cast this back to int*, holding an index into options counted from 0.
void *uiPullDownChoice::getValue() { return &value; }

void uiPullDownChoice::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypeChoice);
  // The default is an option index, so 0 selects options[0].
  gPropHost->propSetInt(props, kOfxParamPropDefault, 0, defaultValue);
  // Each option goes at its own index, so choosing option i makes the host report i.
  for (size_t i = 0; i < options.size(); ++i)
    gPropHost->propSetString(props, kOfxParamPropChoiceOption, static_cast<int>(i), options[i].c_str());
  sendValuedClosing(props);
}

void uiPullDownChoice::storeValueFromUI(double time) { gParamHost->paramGetValueAtTime(paramHandle, time, &value); }

// Reads the current value with no time, unlike the timed override above.
void uiPullDownChoice::storeValueFromUI() { gParamHost->paramGetValue(paramHandle, &value); }

// ---- uiGroup ---------------------------------------------------------------

uiGroup::uiGroup(std::string name, std::string label, std::string hint, std::string scriptName, uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent) {}

// Groups hold no value, so no handle is looked up and paramHandle stays null from the constructor.
void uiGroup::setParamHandle(OfxParamSetHandle) {}

// Null marks a kind without a value; callers must check before casting.
void *uiGroup::getValue() { return nullptr; }

void uiGroup::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypeGroup);
  // Only hint and label are sent, and no script name, unlike the valued kinds.
  gPropHost->propSetString(props, kOfxParamPropHint, 0, hint.c_str());
  gPropHost->propSetString(props, kOfxPropLabel, 0, label.c_str());
  sendParent(props);
}

// Nothing to refresh, since a group holds no value.
void uiGroup::storeValueFromUI(double) {}

// ---- uiPage ----------------------------------------------------------------

uiPage::uiPage(std::string name, std::string label, std::string hint, std::string scriptName,
               const std::vector<uiElement *> &children, uiElement *parent)
    : uiElement(std::move(name), std::move(label), std::move(hint), std::move(scriptName), parent),
      children(children) {}

// Pages hold no value, so no handle is looked up.
void uiPage::setParamHandle(OfxParamSetHandle) {}

void *uiPage::getValue() { return nullptr; }

void uiPage::createUI(OfxParamSetHandle paramSet) {
  OfxPropertySetHandle props = defineParam(paramSet, kOfxParamTypePage);
  // Only the children's names are sent, so each child's name must match the one it was defined
  // under.
  for (size_t i = 0; i < children.size(); ++i)
    gPropHost->propSetString(props, kOfxParamPropPageChild, static_cast<int>(i), children[i]->name.c_str());
  // A page sends no hint, label or script name, only its parent.
  sendParent(props);
}

// Nothing to refresh, since a page holds no value.
void uiPage::storeValueFromUI(double) {}

// Parameter elements: each stands for one host parameter (or group, or page),
// holds what the host needs to define it, its handle in one instance, and a
// cached copy of its value.
#ifndef VQ_UI_ELEMENT_H
#define VQ_UI_ELEMENT_H

#include <string>
#include <vector>

#include "ofx_api.h"

// Four-channel colour of any component type; uiColorPick uses the double form and exchanges only
// r, g and b with the host.
template <typename T>
class VQ_Pixel {
 public:
  T r, g, b, a;
};

// Copying is deleted, so elements are held and passed by pointer, as uiPage's children and every
// parent are.
class uiElement {
 public:
  uiElement(std::string name, std::string label, std::string hint, std::string scriptName, uiElement *parent);
  uiElement(const uiElement &) = delete;
  uiElement &operator=(const uiElement &) = delete;

  // Virtual so that uiGroup and uiPage can skip the lookup, having no value to read.
  virtual void setParamHandle(OfxParamSetHandle paramSet);
  // Points into the element's own storage and stays valid as long as the element does; null for
  // uiGroup and uiPage.
  virtual void *getValue() = 0;
  virtual void createUI(OfxParamSetHandle paramSet) = 0;
  // Pure, so each kind states how its type is read; uiGroup and uiPage make it a no-op.
  virtual void storeValueFromUI(double time) = 0;
  virtual void storeValueFromUI();
  virtual ~uiElement();

  std::string name;
  std::string label;
  std::string hint;
  std::string scriptName;
  // Not owned; the parent must outlive the element, since sendParent reads its name.
  uiElement *parent;
  // Null from construction until setParamHandle fills it, and left null by uiGroup and uiPage.
  OfxParamHandle paramHandle;

 protected:
  // paramDefine, throwing the host's refusal as OfxuStatusException.
  OfxPropertySetHandle defineParam(OfxParamSetHandle paramSet, const char *paramType) const;
  // Hint, script name, label and parent, in the order every valued kind sends them.
  void sendValuedClosing(OfxPropertySetHandle props) const;
  // Sends only the parent's name; uiPage uses it alone and uiGroup after its own hint and label.
  void sendParent(OfxPropertySetHandle props) const;
};

// Double parameter with a hard range and a separate, usually narrower, display range.
class uiFloatSlider : public uiElement {
 public:
  uiFloatSlider(std::string name, std::string label, std::string hint, std::string scriptName, double defaultValue,
                double minValue, double maxValue, double displayMin, double displayMax, int digits,
                uiElement *parent);
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  using uiElement::storeValueFromUI;

  // value starts at defaultValue and changes through storeValueFromUI or writes through getValue's
  // pointer.
  double value, defaultValue, minValue, maxValue, displayMin, displayMax;
  // Decimal places the host shows for the value.
  int digits;
};

class uiIntegerSlider : public uiElement {
 public:
  uiIntegerSlider(std::string name, std::string label, std::string hint, std::string scriptName, int defaultValue,
                  int minValue, int maxValue, int displayMin, int displayMax, uiElement *parent);
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  using uiElement::storeValueFromUI;

  // value starts at defaultValue and changes only through a refresh or getValue's pointer.
  int value, defaultValue, minValue, maxValue, displayMin, displayMax;
};

class uiColorPick : public uiElement {
 public:
  uiColorPick(std::string name, std::string label, std::string hint, std::string scriptName,
              VQ_Pixel<double> *defaultColour, uiElement *parent);
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  using uiElement::storeValueFromUI;

  // Alpha is copied from the default colour but never sent to or read from the host.
  VQ_Pixel<double> value, defaultValue;
};

class uiCheckBox : public uiElement {
 public:
  uiCheckBox(std::string name, std::string label, std::string hint, std::string scriptName, bool defaultValue,
             uiElement *parent);
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  using uiElement::storeValueFromUI;

  // Stored as bool although the host exchanges an int.
  bool value, defaultValue;
};

class uiPullDownChoice : public uiElement {
 public:
  uiPullDownChoice(std::string name, std::string label, std::string hint, std::string scriptName,
                   std::vector<std::string> &options, int defaultValue, uiElement *parent);
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  void storeValueFromUI() override;

  // value is an index into options, starting at defaultValue.
  int value, defaultValue;
  // A copy of the constructor's vector, so later changes to the caller's vector do not reach the
  // host.
  std::vector<std::string> options;
};

class uiGroup : public uiElement {
 public:
  uiGroup(std::string name, std::string label, std::string hint, std::string scriptName, uiElement *parent);
  void setParamHandle(OfxParamSetHandle paramSet) override;
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  using uiElement::storeValueFromUI;
};

class uiPage : public uiElement {
 public:
  uiPage(std::string name, std::string label, std::string hint, std::string scriptName,
         const std::vector<uiElement *> &children, uiElement *parent);
  void setParamHandle(OfxParamSetHandle paramSet) override;
  void *getValue() override;
  void createUI(OfxParamSetHandle paramSet) override;
  void storeValueFromUI(double time) override;
  using uiElement::storeValueFromUI;

  std::vector<uiElement *> children;  // not owned
};

#endif

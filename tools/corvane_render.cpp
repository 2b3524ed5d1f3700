// corvane-render: shows what a host sees of an OFX bundle, and renders
// picture files through it with the stand-in host.
//
//   corvane-render info BUNDLE
//   corvane-render render BUNDLE IN OUT [--param NAME=VALUE]...
//   corvane-render render BUNDLE IN1 IN2... OUTDIR [--param NAME=VALUE]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "picture_io.h"
#include "standin.h"

namespace {

const char *kUsage =
    "usage: corvane-render info BUNDLE\n"
    "       corvane-render render BUNDLE IN OUT [--param NAME=VALUE]...\n"
    "       corvane-render render BUNDLE IN1 IN2... OUTDIR [--param NAME=VALUE]...\n";

class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string joined(const std::vector<std::string> &values, const char *separator = ", ") {
  std::string out;
  for (const std::string &v : values) out += (out.empty() ? "" : separator) + v;
  return out;
}

// A property's values as text, or "" when the set lacks it.
std::string show(const standin::PropertySet &props, const char *name) {
  if (!props.has(name)) return "";
  std::ostringstream out;
  switch (props.type(name)) {
    case standin::PropType::Int:
      for (int v : props.getInts(name)) out << (out.tellp() > 0 ? ", " : "") << v;
      break;
    case standin::PropType::Double:
      for (double v : props.getDoubles(name)) out << (out.tellp() > 0 ? ", " : "") << v;
      break;
    case standin::PropType::String: return joined(props.getStrings(name));
    default: return "?";
  }
  return out.str();
}

void printInfo(const std::string &bundle) {
  standin::Host host;
  standin::Plugin plugin(host, bundle);
  if (plugin.load() != kOfxStatOK || plugin.describe() != kOfxStatOK)
    throw std::runtime_error("the plug-in refused to be described");
  const OfxPlugin *record = plugin.record();
  standin::PropertySet &effect = plugin.descriptor().properties();
  std::cout << "effect      " << record->pluginIdentifier << " " << record->pluginVersionMajor << "."
            << record->pluginVersionMinor << "\n"
            << "label       " << show(effect, kOfxPropLabel) << "\n"
            << "grouping    " << show(effect, kOfxImageEffectPluginPropGrouping) << "\n"
            << "contexts    " << show(effect, kOfxImageEffectPropSupportedContexts) << "\n"
            << "depths      " << show(effect, kOfxImageEffectPropSupportedPixelDepths) << "\n";

  const std::string context = effect.getString(kOfxImageEffectPropSupportedContexts, 0);
  if (plugin.describeInContext(context) != kOfxStatOK)
    throw std::runtime_error("the plug-in refused to be described in " + context);
  standin::Effect &described = plugin.descriptor(context);
  std::cout << "\nclips (" << context << ")\n";
  for (standin::Clip *clip : described.clips()) {
    std::cout << "  " << clip->name() << ": " << show(clip->properties(), kOfxImageEffectPropSupportedComponents);
    std::string tiles = show(clip->properties(), kOfxImageEffectPropSupportsTiles);
    if (!tiles.empty()) std::cout << "; tiles " << tiles;
    std::cout << "\n";
  }
  std::cout << "\nparameters\n";
  for (standin::Param *param : described.params().params()) {
    const standin::PropertySet &p = param->properties();
    std::cout << "  " << param->name() << " (" << param->type() << ")";
    const std::pair<const char *, const char *> fields[] = {
        {"label", kOfxPropLabel},
        {"default", kOfxParamPropDefault},
        {"min", kOfxParamPropMin},
        {"max", kOfxParamPropMax},
        {"display min", kOfxParamPropDisplayMin},
        {"display max", kOfxParamPropDisplayMax},
        {"options", kOfxParamPropChoiceOption},
        {"children", kOfxParamPropPageChild},
        {"group", kOfxParamPropParent},
    };
    for (const auto &field : fields) {
      std::string value = show(p, field.second);
      if (!value.empty()) std::cout << "; " << field.first << " " << value;
    }
    std::cout << "\n";
  }
}

// ---- parameter values from the command line ---------------------------------

double parseNumber(const std::string &name, const std::string &text) {
  try {
    std::size_t used = 0;
    double value = std::stod(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception &) {
  }
  throw UsageError("parameter " + name + " needs a number, not '" + text + "'");
}

std::vector<double> parseValue(standin::Param &param, const std::string &text) {
  const std::string &name = param.name();
  const std::string type = param.type();
  if (type == kOfxParamTypeDouble) return {parseNumber(name, text)};
  if (type == kOfxParamTypeInteger) {
    double v = parseNumber(name, text);
    if (v != static_cast<int>(v)) throw UsageError("parameter " + name + " needs a whole number, not '" + text + "'");
    return {v};
  }
  if (type == kOfxParamTypeBoolean) {
    for (const char *on : {"1", "true", "on", "yes"})
      if (text == on) return {1.0};
    for (const char *off : {"0", "false", "off", "no"})
      if (text == off) return {0.0};
    throw UsageError("parameter " + name + " needs on or off (1/0), not '" + text + "'");
  }
  if (type == kOfxParamTypeChoice) {
    std::vector<std::string> options = param.properties().getStrings(kOfxParamPropChoiceOption);
    for (std::size_t i = 0; i < options.size(); ++i)
      if (options[i] == text) return {static_cast<double>(i)};
    throw UsageError("parameter " + name + " is one of " + joined(options) + ", not '" + text + "'");
  }
  if (type == kOfxParamTypeRGB) {
    std::vector<double> rgb;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, ',');) rgb.push_back(parseNumber(name, part));
    if (rgb.size() != 3) throw UsageError("parameter " + name + " needs R,G,B, not '" + text + "'");
    return rgb;
  }
  throw UsageError("parameter " + name + " holds no value");
}

void applyParams(standin::Instance &instance, const std::vector<std::string> &settings) {
  for (const std::string &setting : settings) {
    std::size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("--param needs NAME=VALUE, not '" + setting + "'");
    const std::string name = setting.substr(0, eq);
    standin::Param *param = instance.params().find(name);
    if (param == nullptr) throw UsageError("unknown parameter: " + name);
    param->setValue(parseValue(*param, setting.substr(eq + 1)));
  }
}

// ---- rendering ----------------------------------------------------------------

void copyRows(const cv::Mat &from, standin::HostImage &to) {
  auto *base = static_cast<unsigned char *>(to.data());
  for (int k = 0; k < from.rows; ++k) std::memcpy(base + static_cast<std::ptrdiff_t>(k) * to.rowBytes(), from.ptr(k), from.cols * from.elemSize());
}

void copyRows(standin::HostImage &from, cv::Mat &to) {
  auto *base = static_cast<unsigned char *>(from.data());
  for (int k = 0; k < to.rows; ++k) std::memcpy(to.ptr(k), base + static_cast<std::ptrdiff_t>(k) * from.rowBytes(), to.cols * to.elemSize());
}

void renderFrame(standin::Instance &instance, const std::string &in, const std::string &out, double time) {
  Picture picture = readPicture(in);
  standin::ImageLayout layout;
  layout.bounds = {0, 0, picture.rgba.cols, picture.rgba.rows};
  layout.depth = ofxDepthName(picture.rgba.depth());
  copyRows(picture.rgba, instance.clip(kOfxImageEffectSimpleSourceClipName).setImage(layout));
  standin::HostImage &output = instance.clip(kOfxImageEffectOutputClipName).setImage(layout);
  instance.clip(kOfxImageEffectSimpleSourceClipName).setRegionOfDefinition(
      {0.0, 0.0, static_cast<double>(picture.rgba.cols), static_cast<double>(picture.rgba.rows)});

  OfxStatus status = instance.render(time);
  if (status != kOfxStatOK) throw std::runtime_error("render of " + in + " failed with OFX status " + std::to_string(status));
  copyRows(output, picture.rgba);
  writePicture(out, picture);
}

void renderPictures(const std::string &bundle, const std::vector<std::string> &inputs, const std::string &out,
                    const std::vector<std::string> &settings) {
  standin::Session session(bundle, kOfxImageEffectContextFilter);
  applyParams(*session.instance, settings);
  if (inputs.size() == 1) {
    renderFrame(*session.instance, inputs[0], out, 0.0);
    return;
  }
  namespace fs = std::filesystem;
  if (!fs::is_directory(out)) throw UsageError("with several inputs, " + out + " must be an existing folder");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string target = (fs::path(out) / fs::path(inputs[i]).filename()).string();
    std::cerr << "\rframe " << i + 1 << "/" << inputs.size() << ": " << target << std::flush;
    renderFrame(*session.instance, inputs[i], target, static_cast<double>(i));
  }
  std::cerr << "\n";
}

int run(const std::vector<std::string> &args) {
  if (args.size() == 2 && args[0] == "info") {
    printInfo(args[1]);
    return 0;
  }
  if (args.size() < 4 || args[0] != "render") throw UsageError("");
  std::vector<std::string> files;
  std::vector<std::string> settings;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--param") {
      if (++i == args.size()) throw UsageError("--param needs NAME=VALUE");
      settings.push_back(args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() < 2) throw UsageError("");
  const std::string out = files.back();
  files.pop_back();
  renderPictures(args[1], files, out, settings);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Reading and writing EXR is off in OpenCV unless asked for.
  setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
  // Failures are reported once, by the tool itself.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError &e) {
    if (*e.what() != '\0') std::cerr << "corvane-render: " << e.what() << "\n";
    std::cerr << kUsage;
  } catch (const std::exception &e) {
    std::cerr << "corvane-render: " << e.what() << "\n";
  }
  return 1;
}

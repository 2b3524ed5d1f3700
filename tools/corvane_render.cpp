// corvane-render: shows what a host sees of an OFX bundle, and renders
// picture files through it with the stand-in host.
//
//   corvane-render info BUNDLE
//   corvane-render render BUNDLE IN OUT [--param NAME=VALUE]...
//   corvane-render render BUNDLE IN... OUTDIR [--param NAME=VALUE]...
//   corvane-render --help
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/ocl.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "picture_io.h"
#include "progress.h"
#include "standin.h"
#include "stop_signals.h"

namespace {

namespace fs = std::filesystem;

// Printed to standard output for --help, and to standard error after any usage error.
const char *kUsage =
    "usage: corvane-render info BUNDLE\n"
    "       corvane-render render BUNDLE IN OUT [--param NAME=VALUE]...\n"
    "       corvane-render render BUNDLE IN... OUTDIR [--param NAME=VALUE]...\n"
    "       corvane-render --help\n";

// Tells command-line mistakes apart from other failures, so main prints the usage after the
// message; an empty message prints the usage alone.
class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Example: {"a", "b"} gives "a, b".
std::string joined(const std::vector<std::string> &values, const char *separator = ", ") {
  std::string out;
  for (const std::string &v : values) out += (out.empty() ? "" : separator) + v;
  return out;
}

// A property's values as text, or "" when the set lacks it.
std::string show(const standin::PropertySet &props, const char *name) {
  // Example: ints {1, 2, 3} give "1, 2, 3". A present property of another type shows "?", so it
  // never reads as absent.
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

// Loads and describes the bundle, prints its effect-wide properties, then describes it in its
// first supported context and prints that context's clips and parameters.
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

  // Only the first listed context is described and shown.
  const std::string context = effect.getString(kOfxImageEffectPropSupportedContexts, 0);
  if (plugin.describeInContext(context) != kOfxStatOK)
    throw std::runtime_error("the plug-in refused to be described in " + context);
  standin::Effect &described = plugin.descriptor(context);
  std::cout << "\nclips (" << context << ")\n";
  for (standin::Clip *clip : described.clips()) {
    std::cout << "  " << clip->name() << ": " << show(clip->properties(), kOfxImageEffectPropSupportedComponents);
    // The tiles property is printed only when the clip declares it.
    std::string tiles = show(clip->properties(), kOfxImageEffectPropSupportsTiles);
    if (!tiles.empty()) std::cout << "; tiles " << tiles;
    std::cout << "\n";
  }
  std::cout << "\nparameters\n";
  for (standin::Param *param : described.params().params()) {
    const standin::PropertySet &p = param->properties();
    std::cout << "  " << param->name() << " (" << param->type() << ")";
    // Printed in this order; a property the parameter does not declare shows as "" and is skipped.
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
// The tool is the host here, and hosts keep values within what the plug-in
// declares: a value outside it is refused, never clamped.

bool numeric(const standin::Param &param) {
  // Booleans and choices hold a value too, but parseValue reads them by their own words; a kind
  // that holds no values takes no setting.
  const std::string type = param.type();
  return type != kOfxParamTypeBoolean && type != kOfxParamTypeChoice && param.kind().values > 0;
}

// A declared bound as doubles, whether the plug-in set ints or doubles.
std::vector<double> bound(const standin::PropertySet &props, const char *name) {
  // Ints are widened so that parseNumbers compares against doubles either way; an absent bound, or
  // one of another type, gives an empty list, meaning no check.
  if (!props.has(name)) return {};
  if (props.type(name) == standin::PropType::Int) {
    std::vector<int> ints = props.getInts(name);
    return std::vector<double>(ints.begin(), ints.end());
  }
  if (props.type(name) == standin::PropType::Double) return props.getDoubles(name);
  return {};
}

// What a value of the parameter must look like, for the refusal.
std::string expectation(const standin::Param &param) {
  const standin::PropertySet &props = param.properties();
  const std::string type = param.type();
  if (type == kOfxParamTypeBoolean) return "on or off (1/0)";
  if (type == kOfxParamTypeChoice) return "one of " + show(props, kOfxParamPropChoiceOption);
  const int count = param.kind().values;
  std::string what = param.kind().integral ? "whole number" : "number";
  // Example: a two-value double parameter with min and max gives "2 numbers separated by commas
  // from …"; a one-value integral one gives "a whole number". The range is added only when both
  // ends are declared.
  what = count == 1 ? "a " + what : std::to_string(count) + " " + what + "s separated by commas";
  if (!bound(props, kOfxParamPropMin).empty() && !bound(props, kOfxParamPropMax).empty())
    what += " from " + show(props, kOfxParamPropMin) + " to " + show(props, kOfxParamPropMax);
  return what;
}

// Quotes all of the text given, not just the part that failed.
[[noreturn]] void refuseValue(const standin::Param &param, const std::string &text) {
  throw std::runtime_error("parameter " + param.name() + " takes " + expectation(param) + ", not '" + text + "'");
}

// Digits with an optional sign and decimal point: no hex, exponents, inf or nan.
bool plainDecimal(const std::string &text) {
  // A leading sign is skipped; "-" or "+." hold no digits and are refused, while "1." and ".5"
  // pass; a second point is refused.
  std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits = true;
    else if (text[i] == '.' && !point) point = true;
    else return false;
  }
  return digits;
}

std::vector<double> parseNumbers(const standin::Param &param, const std::string &text) {
  std::vector<double> values;
  std::stringstream parts(text);
  for (std::string part; std::getline(parts, part, ',');) {
    if (!plainDecimal(part)) refuseValue(param, text);
    // plainDecimal has already kept out hex and exponents; isfinite still catches a string of
    // digits too long for a double. For an integral parameter "3.0" passes as 3 while "2.5" is
    // refused.
    const double value = std::strtod(part.c_str(), nullptr);
    if (!std::isfinite(value) || (param.kind().integral && value != std::floor(value))) refuseValue(param, text);
    values.push_back(value);
  }
  // getline drops a trailing empty field, so "1,2," would split into two parts and match a
  // two-value parameter; the last-character check refuses it. Empty text gives no parts and fails
  // the count first, so back() is not reached on it. "1,,2" fails plainDecimal on the empty part.
  if (values.size() != static_cast<std::size_t>(param.kind().values) || text.back() == ',') refuseValue(param, text);
  const std::vector<double> low = bound(param.properties(), kOfxParamPropMin);
  const std::vector<double> high = bound(param.properties(), kOfxParamPropMax);
  // Bounds are checked component by component; a bound with fewer entries than values leaves the
  // later values unchecked.
  for (std::size_t i = 0; i < values.size(); ++i)
    if ((i < low.size() && values[i] < low[i]) || (i < high.size() && values[i] > high[i])) refuseValue(param, text);
  return values;
}

std::vector<double> parseValue(const standin::Param &param, const std::string &text) {
  const std::string type = param.type();
  // A boolean is stored as 1.0 or 0.0 from the exact words listed.
  if (type == kOfxParamTypeBoolean) {
    for (const char *on : {"1", "true", "on", "yes"})
      if (text == on) return {1.0};
    for (const char *off : {"0", "false", "off", "no"})
      if (text == off) return {0.0};
    refuseValue(param, text);
  }
  if (type == kOfxParamTypeChoice) {
    std::vector<std::string> options = param.properties().getStrings(kOfxParamPropChoiceOption);
    // A choice is stored as the index of the option that matches exactly, case included.
    for (std::size_t i = 0; i < options.size(); ++i)
      if (options[i] == text) return {static_cast<double>(i)};
    refuseValue(param, text);
  }
  if (numeric(param)) return parseNumbers(param, text);
  throw std::runtime_error("parameter " + param.name() + " holds no value");
}

// Settings are applied in the order given on the command line.
void applyParams(standin::Instance &instance, const std::vector<std::string> &settings) {
  for (const std::string &setting : settings) {
    std::size_t eq = setting.find('=');
    // The name ends at the first '=', so "a=b=c" sets a to "b=c"; "=5" has no name and is refused.
    if (eq == std::string::npos || eq == 0) throw UsageError("--param needs NAME=VALUE, not '" + setting + "'");
    const std::string name = setting.substr(0, eq);
    standin::Param *param = instance.params().find(name);
    if (param == nullptr) throw std::runtime_error("unknown parameter: " + name);
    param->setValue(parseValue(*param, setting.substr(eq + 1)));
  }
}

// ---- which files are read and written -------------------------------------------

struct Frame {
  std::string in;
  std::string out;
};

// The same file whatever way it was named: ".", "..", symbolic links.
fs::path resolved(const std::string &path) {
  // weakly_canonical resolves links through the part of the path that exists, so an output not yet
  // written still compares by its real folder; on any error the lexically normalised absolute path
  // is used.
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  fs::path real = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : real;
}

// A file whatever names it has, hard links among them; none for a path that
// names no file.
using FileIdentity = std::pair<dev_t, ino_t>;
std::optional<FileIdentity> identity(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// A folder as the output takes every input under its own file name.
std::vector<Frame> planFrames(const std::vector<std::string> &inputs, const std::string &out) {
  // A trailing slash marks a folder even when none exists, so the user is told the folder is
  // missing rather than getting a file by that name.
  const bool folder = fs::is_directory(out) || (!out.empty() && out.back() == '/');
  if (folder && !fs::is_directory(out)) throw std::runtime_error(out + ": the folder does not exist");
  if (!folder && inputs.size() > 1)
    throw std::runtime_error("with several inputs the output must be an existing folder, not " + out);
  if (!folder) {
    // A single output file's folder must already exist.
    const fs::path parent = fs::path(out).parent_path();
    if (!parent.empty() && !fs::is_directory(parent))
      throw std::runtime_error(out + ": the folder " + parent.string() + " does not exist");
  }

  std::vector<Frame> frames;
  std::map<FileIdentity, std::string> readFrom;
  for (const std::string &in : inputs) {
    const std::optional<FileIdentity> file = identity(in);
    // Directories and other non-regular files are refused as inputs.
    if (!file || !fs::is_regular_file(in)) throw std::runtime_error(in + ": no such file");
    // emplace keeps the first name seen for a file, so the refusal below names the first input
    // that was that file.
    readFrom.emplace(*file, in);
    frames.push_back({in, folder ? (fs::path(out) / fs::path(in).filename()).string() : out});
  }
  std::map<fs::path, std::string> writtenFrom;
  for (const Frame &frame : frames) {
    // Every output's format is checked before anything is rendered.
    if (outputFormat(frame.out) == nullptr)
      throw std::runtime_error(frame.out + ": the tool writes " + outputExtensions() + " files");
    const std::optional<FileIdentity> existing = identity(frame.out);
    // Compared by device and inode, so a hard or symbolic link to an input is caught too.
    if (existing && readFrom.count(*existing) != 0)
      throw std::runtime_error("the output " + frame.out + " would overwrite the input " + readFrom[*existing]);
    // Outputs may not exist yet, so they are compared by resolved path: inputs a/x.png and b/x.png
    // into out/ both map to out/x.png and the second is refused.
    auto [earlier, added] = writtenFrom.emplace(resolved(frame.out), frame.in);
    if (!added)
      throw std::runtime_error(earlier->second + " and " + frame.in + " would both be written to " + frame.out);
  }
  return frames;
}

// ---- rendering ----------------------------------------------------------------

void copyRows(const cv::Mat &from, standin::HostImage &to) {
  // Row by row, since the host image's rows are rowBytes apart and a Mat's need not be; each row
  // copies cols × element size bytes.
  auto *base = static_cast<unsigned char *>(to.data());
  for (int k = 0; k < from.rows; ++k) std::memcpy(base + static_cast<std::ptrdiff_t>(k) * to.rowBytes(), from.ptr(k), from.cols * from.elemSize());
}

void copyRows(standin::HostImage &from, cv::Mat &to) {
  auto *base = static_cast<unsigned char *>(from.data());
  for (int k = 0; k < to.rows; ++k) std::memcpy(to.ptr(k), base + static_cast<std::ptrdiff_t>(k) * from.rowBytes(), to.cols * to.elemSize());
}

void renderFrame(standin::Instance &instance, const Frame &frame, double time, const CodecFolder &codecs) {
  Picture picture = readPicture(frame.in, codecs);
  standin::ImageLayout layout;
  layout.bounds = {0, 0, picture.rgba.cols, picture.rgba.rows};
  layout.depth = ofxDepthName(picture.rgba.depth());
  copyRows(picture.rgba, instance.clip(kOfxImageEffectSimpleSourceClipName).setImage(layout));
  // Source and output get the same layout, so the output's rows can be copied back into the
  // picture read.
  standin::HostImage &output = instance.clip(kOfxImageEffectOutputClipName).setImage(layout);
  instance.clip(kOfxImageEffectSimpleSourceClipName).setRegionOfDefinition(
      {0.0, 0.0, static_cast<double>(picture.rgba.cols), static_cast<double>(picture.rgba.rows)});

  // Each frame's index is its render time: 0, 1, 2, …
  OfxStatus status = instance.render(time);
  if (status != kOfxStatOK)
    throw std::runtime_error(frame.in + ": the render failed with OFX status " + std::to_string(status));
  // The result goes back into the picture read, so whatever else readPicture set in it goes to
  // writePicture unchanged.
  copyRows(output, picture.rgba);
  writePicture(frame.out, picture, codecs);
}

// ---- OpenCL -------------------------------------------------------------------

// The plug-in's OpenCL switch, when it is on.
standin::Param *openClSwitch(standin::Instance &instance) {
  standin::Param *toggle = instance.params().find("openclMode");
  // Any non-zero first value at time 0 counts as on.
  return toggle != nullptr && toggle->valueAt(0.0).at(0) != 0.0 ? toggle : nullptr;
}

// pocl reads the size as an int and aborts the tool, once OpenCL starts, on
// one below 1 ("abc" reads as 0).
void checkWorkGroupSize() {
  const char *name = "POCL_MAX_WORK_GROUP_SIZE";
  const std::string given = std::getenv(name) != nullptr ? std::getenv(name) : "";
  // Digits only, so a sign, spaces or an empty value are refused before strtoull.
  bool whole =
      !given.empty() && std::all_of(given.begin(), given.end(), [](unsigned char c) { return std::isdigit(c); });
  if (whole) {
    errno = 0;
    const unsigned long long size = std::strtoull(given.c_str(), nullptr, 10);
    // Example: "256" passes; "0" is below 1, and "99999999999" is above INT_MAX, so both are
    // refused.
    whole = errno == 0 && size >= 1 && size <= INT_MAX;
  }
  if (whole) return;
  std::string shown = given;
  // Control characters show as '?', so the message stays on one line.
  std::replace_if(shown.begin(), shown.end(), [](unsigned char c) { return std::iscntrl(c); }, '?');
  throw std::runtime_error(std::string(name) + " takes a whole number from 1 to " + std::to_string(INT_MAX) +
                           " for pocl, not '" + shown + "'");
}

// OpenCV falls back to the CPU without a word when it finds no device, so
// the user is told which road runs.
void reportOpenCL(standin::Param &toggle) {
  std::string label = show(toggle.properties(), kOfxPropLabel);
  if (label.empty()) label = toggle.name();
  if (cv::ocl::haveOpenCL() && cv::ocl::useOpenCL())
    std::cerr << label << ": OpenCL device " << cv::ocl::Device::getDefault().name() << "\n";
  else
    std::cerr << label << ": no OpenCL device available, rendering on the CPU\n";
}

// Paths are checked before the plug-in is loaded; a frame that fails is reported and the rest
// still render; any failure makes the exit status 1.
int renderPictures(const std::string &bundle, const std::vector<std::string> &inputs, const std::string &out,
                   const std::vector<std::string> &settings) {
  const std::vector<Frame> frames = planFrames(inputs, out);
  handleStopSignals();
  const CodecFolder codecs;
  standin::Session session(bundle, kOfxImageEffectContextFilter);
  applyParams(*session.instance, settings);
  // The work-group size is checked and the device reported only when the plug-in's OpenCL switch
  // is on after the settings are applied.
  if (standin::Param *toggle = openClSwitch(*session.instance)) {
    checkWorkGroupSize();
    reportOpenCL(*toggle);
  }

  Progress progress(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    progress.starting(i, frames[i].in, frames[i].out);
    try {
      renderFrame(*session.instance, frames[i], static_cast<double>(i), codecs);
      progress.written();
    } catch (const std::exception &e) {
      progress.failed(e.what());
    }
  }
  progress.finish();
  return progress.failures() == 0 ? 0 : 1;
}

int run(const std::vector<std::string> &args) {
  // --help anywhere in the arguments wins over everything else.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 2 && args[0] == "info") {
    printInfo(args[1]);
    return 0;
  }
  if (args.size() < 4 || args[0] != "render") throw UsageError("");
  std::vector<std::string> files;
  std::vector<std::string> settings;
  // The bundle sits at index 1; --param may come anywhere after it, and the last remaining
  // argument is the output.
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--param") {
      if (++i == args.size()) throw UsageError("--param needs NAME=VALUE");
      settings.push_back(args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  // At least one input and an output are needed.
  if (files.size() < 2) throw UsageError("");
  const std::string out = files.back();
  files.pop_back();
  return renderPictures(args[1], files, out, settings);
}

}  // namespace

int main(int argc, char **argv) {
  // Reading and writing EXR is off in OpenCV unless asked for.
  setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
  // With pocl's own work-group size the plug-in renders wide blurs on wide
  // frames on the CPU; with this one they run on pocl.
  standin::setEnvironmentDefault("POCL_MAX_WORK_GROUP_SIZE", "256");
  // Failures are reported once, by the tool itself: OpenCV's own log is off,
  // here and in the plug-in's copy of OpenCV (an [ERROR] block, for one, for
  // an OPENCV_OPENCL_DEVICE it cannot match), unless the user asks for it.
  standin::setEnvironmentDefault("OPENCV_LOG_LEVEL", "SILENT");
  // OpenCV's log in this process is silenced only when the variable ended up SILENT, so a level
  // the user set stays in effect.
  if (std::strcmp(std::getenv("OPENCV_LOG_LEVEL"), "SILENT") == 0)
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError &e) {
    if (*e.what() != '\0') reportError(e.what());
    std::cerr << kUsage;
  } catch (const std::exception &e) {
    reportError(e.what());
  }
  return 1;
}

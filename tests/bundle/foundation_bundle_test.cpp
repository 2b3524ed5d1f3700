// The built bundle as a host finds it: layout, exported symbols, the plug-in
// record, and a loader that refuses what is not a plug-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "standin.h"

namespace {

// Runs a shell command and returns its standard output, or an empty string when popen fails; the
// callers append 2>&1 so that error text also lands in the result.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(Bundle, BinaryLiesWhereHostsLookForIt) {
  // A trailing slash on the bundle path must map to the same binary.
  EXPECT_EQ(standin::binaryPathFor(VQ_BUNDLE_PATH), VQ_MODULE_PATH);
  EXPECT_EQ(standin::binaryPathFor(std::string(VQ_BUNDLE_PATH) + "/"), VQ_MODULE_PATH);
}

TEST(Bundle, ExportsOnlyTheTwoEntryPointsUnderOfx10) {
  // nm lists the defined dynamic symbols, one per line, as address, type and name.
  std::string listing = run("nm -D --defined-only '" VQ_MODULE_PATH "' 2>&1");
  std::set<std::string> symbols;
  char line[512];
  const char *cursor = listing.c_str();
  int used = 0;
  // %n records how many characters the line and its newline took, so cursor moves on to the next
  // line; the loop ends when no line is left to read.
  while (std::sscanf(cursor, "%511[^\n]\n%n", line, &used) == 1) {
    cursor += used;
    char type[8], name[400];
    // The address is skipped and only type and name are kept; lines with fewer than three fields
    // are dropped.
    if (std::sscanf(line, "%*s %7s %399s", type, name) == 2) symbols.insert(std::string(type) + " " + name);
  }
  // Expected: the version node itself as an absolute symbol, and the two entry points bound to it
  // as their default version (the @@ form).
  EXPECT_EQ(symbols, (std::set<std::string>{"A OFX_1.0", "T OfxGetNumberOfPlugins@@OFX_1.0",
                                            "T OfxGetPlugin@@OFX_1.0"}))
      << listing;
}

// The OpenCV inside stays inside: a host's own OpenCV can take none of its calls.
TEST(Bundle, ImportsNoOpenCvSymbolAndNeedsNoOpenCvLibrary) {
  // VQ_BUNDLED_OPENCV is fixed at build time; without it, OpenCV symbols are imported on purpose
  // and this check does not apply.
  if (!VQ_BUNDLED_OPENCV) GTEST_SKIP() << "this build's bundle links the shared OpenCV (VQ_BUNDLE_OPENCV off)";
  std::string imports = run("nm -D --undefined-only --demangle '" VQ_MODULE_PATH "' 2>&1");
  // A GLIBC_ import shows that nm gave a real listing, so a missing cv:: below is not just an
  // error message.
  ASSERT_NE(imports.find("GLIBC_"), std::string::npos) << imports;
  EXPECT_EQ(imports.find("cv::"), std::string::npos) << imports;
  std::string dynamic = run("readelf -d '" VQ_MODULE_PATH "' 2>&1");
  // Likewise, at least one NEEDED entry shows that readelf printed the dynamic section.
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libopencv"), std::string::npos) << dynamic;
}

TEST(Bundle, HandsOutOneRecordForIndexZeroOnly) {
  standin::Module module(VQ_BUNDLE_PATH);
  EXPECT_EQ(module.numberOfPlugins(), 1);
  OfxPlugin *record = module.plugin(0);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->pluginApi, "OfxImageEffectPluginAPI");
  EXPECT_EQ(record->apiVersion, 1);
  EXPECT_STREQ(record->pluginIdentifier, "brontafel Zivaduzu VQ_Corvane");
  EXPECT_EQ(record->pluginVersionMajor, 1u);
  EXPECT_EQ(record->pluginVersionMinor, 0u);
  EXPECT_NE(record->setHost, nullptr);
  EXPECT_NE(record->mainEntry, nullptr);
  // The same pointer on every call, so hosts may keep the record.
  EXPECT_EQ(module.plugin(0), record) << "the same record every time";
  EXPECT_EQ(module.numberOfPlugins(), 1);
  // Every index other than 0, including negatives and both int extremes, gets null.
  for (int nth : {1, -1, 2, INT_MIN, INT_MAX}) EXPECT_EQ(module.plugin(nth), nullptr) << nth;
  // No OfxSetHost symbol is exported; the host is reached only through the record's setHost.
  EXPECT_EQ(module.symbol("OfxSetHost"), nullptr);
}

TEST(Bundle, UnloadsCompletelyAndComesBackWithoutAHost) {
  {
    standin::Host host;
    standin::Plugin plugin(host, VQ_BUNDLE_PATH);
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);
    EXPECT_EQ(plugin.unload(), kOfxStatOK);
  }
  // RTLD_NOLOAD returns null when the library is not resident, so the unload really removed it
  // from the process.
  EXPECT_EQ(dlopen(VQ_MODULE_PATH, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD), nullptr);

  // A fresh load knows no host: describing first answers that a feature is missing.
  standin::Module module(VQ_BUNDLE_PATH);
  standin::Host host;
  // The descriptor is built by hand and setHost is never called, so the freshly loaded module has
  // no host.
  standin::Effect descriptor(host, standin::Effect::Kind::Descriptor, "", "descriptor");
  OfxPluginEntryPoint *mainEntry = module.plugin(0)->mainEntry;
  // Without a host, describe answers MissingHostFeature; load and unload still answer OK, and the
  // empty log shows no host function was called.
  EXPECT_EQ(mainEntry(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr), kOfxStatErrMissingHostFeature);
  EXPECT_EQ(mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(mainEntry(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
  EXPECT_EQ(host.log().size(), 0u);
}

class LoaderRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place; the assert ends the test if no directory could be
    // made.
    char pattern[] = "/tmp/vq_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { run("rm -rf '" + dir + "'"); }

  // Constructing the Module must throw LoadError with a one-line message that contains the given
  // reason; any other exception escapes and fails the test.
  void expectRefused(const std::string &path, const std::string &because) {
    try {
      standin::Module module(path);
      ADD_FAILURE() << path << " was loaded";
    } catch (const standin::LoadError &error) {
      std::string message = error.what();
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      EXPECT_NE(message.find(because), std::string::npos) << message;
    }
  }

  std::string dir;
};

TEST_F(LoaderRefusals, SayWhyInOneLine) {
  // Paths escalate from absent, to a directory with no bundle suffix, to an empty bundle, to a
  // text file posing as a binary, to a real library.
  expectRefused(dir + "/missing.ofx.bundle", "no such bundle");
  expectRefused(dir, "not an OFX bundle");

  run("mkdir -p '" + dir + "/empty.ofx.bundle/Contents'");
  expectRefused(dir + "/empty.ofx.bundle", "no Linux-x86-64 binary");

  std::ofstream(dir + "/text.ofx") << "not a shared object\n";
  expectRefused(dir + "/text.ofx", "cannot load");

  Dl_info info{};
  // The static_cast picks the double overload of cos; dladdr then names the system library holding
  // it, a loadable shared object that lacks OfxGetPlugin.
  ASSERT_NE(dladdr(reinterpret_cast<void *>(static_cast<double (*)(double)>(&::cos)), &info), 0);
  expectRefused(info.dli_fname, "does not export OfxGetPlugin");
}

TEST(PluginRecordChecks, RefuseRecordsHostsCannotDrive) {
  standin::Module module(VQ_BUNDLE_PATH);
  // Copies of the good record, each broken in one field.
  OfxPlugin good = *module.plugin(0);
  struct Case {
    const char *what;
    OfxPlugin record;
  };
  OfxPlugin wrongApi = good, wrongVersion = good, noMain = good;
  // The API string differs from the real one only in the case of its last two letters.
  wrongApi.pluginApi = "OfxImageEffectPluginApi";
  wrongVersion.apiVersion = 2;
  noMain.mainEntry = nullptr;
  for (Case c : {Case{"API string", wrongApi}, Case{"API version", wrongVersion}, Case{"main entry", noMain}}) {
    standin::Host host;
    // A Plugin built from a record pointer must throw LoadError for each broken record.
    EXPECT_THROW(standin::Plugin(host, &c.record), standin::LoadError) << c.what;
  }
}

}  // namespace

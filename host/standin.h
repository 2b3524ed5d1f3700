// The stand-in OFX host in one include: a small host core that loads an OFX
// bundle and plays the host's side for tests, tools and benchmarks.
//
//   #include "standin.h"
//   standin::Session s(VQ_BUNDLE_PATH, kOfxImageEffectContextFilter);  // up to create instance
//   standin::ImageLayout layout;                                        // 8 x 8 float RGBA
//   s.instance->clip("Source").setImage(layout).fill([](int x, int y, int c) { return 0.5; });
//   s.instance->clip("Output").setImage(layout);
//   s.instance->param("Smoothness").setValue(40.0);
//   EXPECT_EQ(s.instance->render(0.0), kOfxStatOK);
//   EXPECT_EQ(s.instance->clip("Output").image()->guardReport(), "");
//   EXPECT_TRUE(s.host.errors().empty());
//   EXPECT_EQ(s.host.log().count("clipReleaseImage"), 2u);
//
// See property_set.h, params.h, effect.h, image.h, host.h, call_log.h,
// module.h, plugin.h and environment.h for the parts.
#ifndef VQ_STANDIN_H
#define VQ_STANDIN_H

#include "call_log.h"
#include "effect.h"
#include "environment.h"
#include "host.h"
#include "host_strings.h"
#include "image.h"
#include "module.h"
#include "params.h"
#include "plugin.h"
#include "property_set.h"

#endif

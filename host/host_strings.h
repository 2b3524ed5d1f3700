// OFX strings only the host side uses (the plug-in's own are in ofx_api.h).
#ifndef VQ_STANDIN_HOST_STRINGS_H
#define VQ_STANDIN_HOST_STRINGS_H

// The image-effect, clip and image property names below are only names; the host code passes them
// as property keys and compares them with strcmp-style string matches, so the spelled value is
// what counts.
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
#define kOfxImageClipPropPARPrefix "OfxImageClipPropPAR_"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
// Several values differ from their macro names (this one answers "OfxFieldNone",
// kOfxImagePreMultiplied answers "OfxImageAlphaPremultiplied"), so compare against the macro,
// never against the macro's spelling.
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageOpaque "OfxImageOpaque"
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"

// These parameter type names feed the kKinds table in params.cpp; a type missing from that table
// makes paramDefine answer kOfxStatErrUnsupported.
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypePushButton "OfxParamTypePushButton"

#endif

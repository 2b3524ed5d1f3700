/*
 * Builds the effect's one parameter record. The constructor creates every group, every control and
 * the page through build, which records each new element in elementList, and then fills uiList
 * with the elements handed to the host, with the page last. elementList owns the elements and the
 * destructor deletes them; uiList only points at some of the same objects. If any step of
 * construction throws, the catch block frees what was built and rethrows.
 */
#include "velmark_param.h"

#include <memory>
#include <string>
#include <utility>

// Constructed during static initialization, before main runs; an exception that leaves the
// constructor here cannot be caught and ends the process.
VelmarkParam gVelmarkParam;

template <typename T, typename... Args>
T *VelmarkParam::build(Args &&...args) {
  std::unique_ptr<T> element(new T(std::forward<Args>(args)...));
  elementList.push_back(element.get());
  return element.release();
}

VelmarkParam::VelmarkParam() {
  // A constructor that throws never runs the destructor, so this block is the only cleanup for
  // elements already built.
  try {
    elementList.reserve(27);
    uiList.reserve(14);

    // Groups take nullptr as their last argument and each control takes its group, so a group must
    // be built before its members.
    componentSkinDetail = build<uiGroup>("componentSkinDetail", "Skin Detail", "Param of skin detail", "", nullptr);
    Corvane_on = build<uiCheckBox>("Corvane_on", "Corvane On", "Corvane On/OFF", "corvane_on", true,
                                   componentSkinDetail);
    Smoothness = build<uiFloatSlider>("Smoothness", "Smoothness", "Smoothness in the skin", "smoothness", 30.5, 0.0,
                                      100.0, 0.0, 100.0, 1, componentSkinDetail);
    Texture = build<uiFloatSlider>("Texture", "Texture", "Texture in the skin", "texture", 5.0, 0.0, 30.0, 0.0, 30.0,
                                   1, componentSkinDetail);
    TextureTransparency =
        build<uiFloatSlider>("TextureTransparency", "Texture Trans", "Texture Transparency in the skin",
                             "texture_transparency", 0.0, 0.0, 100.0, 0.0, 100.0, 1, componentSkinDetail);

    componentEdgeDetect = build<uiGroup>("componentEdgeDetect", "Edge Detect", "Edge Detect component", "", nullptr);
    {
      // The option order must match EdgeDetectModeOption: kEdgeModeAuto is 0, so the default
      // selects "Auto".
      std::vector<std::string> modes{"Auto", "Manual", "Off"};
      EdgeDetectMode = build<uiPullDownChoice>("EdgeDetectMode", "Detect Mode", "Edge Detect Mode",
                                               "edge_detect_mode", modes, static_cast<int>(kEdgeModeAuto),
                                               componentEdgeDetect);
    }
    showMask = build<uiCheckBox>("showMask", "Show Mask", "show mask", "show_mask", false, componentEdgeDetect);
    edgeWidth = build<uiFloatSlider>("edgeWidth", "Edge Width", "Edge Width", "edge_width", 50.0, 0.0, 100.0, 0.0,
                                     100.0, 1, componentEdgeDetect);
    threshold = build<uiFloatSlider>("threshold", "Threshold", "Threshold", "threshold", 4.0, 0.0, 10.0, 0.0, 10.0,
                                     1, componentEdgeDetect);
    borderBlur = build<uiFloatSlider>("borderBlur", "Border Blur", "Border Blur", "border_blur", 25.0, 0.0, 100.0,
                                      0.0, 100.0, 1, componentEdgeDetect);

    componentConcealer = build<uiGroup>("componentConcealer", "Concealer", "Concealer component", "", nullptr);
    concealerOn = build<uiCheckBox>("concealerOn", "Concealer On", "Concealer On/Off", "concealer_on", true,
                                    componentConcealer);
    {
      std::vector<std::string> shifts{"+y", "-y", "+x", "-x"};
      // Default index 0 selects "+y".
      concealerShift = build<uiPullDownChoice>("concealerShift", "concealer Shift", "Concealer Shift",
                                               "concealer_shift", shifts, 0, componentConcealer);
    }
    concealerSize = build<uiFloatSlider>("concealerSize", "concealer Size", "Concealer Size", "concealer_size", 13.0,
                                         0.0, 50.0, 0.0, 30.0, 1, componentConcealer);
    concealerShowMask = build<uiCheckBox>("concealerShowMask", "Show Mask", "Concealer show mask",
                                          "concealer_show_mask", false, componentConcealer);

    advancedGroup = build<uiGroup>("advancedGroup", "Advanced", "Advanced component", "", nullptr);
    openclMode = build<uiCheckBox>("openclMode", "GPU(OpenCL)", "OpenCL Mode", "opencl_mode", false, advancedGroup);

    experimentalGroup = build<uiGroup>("experimentalGroup", "Experimental", "Experimental component", "", nullptr);
    {
      // Components are 8-bit values over 255, giving 0..1 (200/255 ≈ 0.784); alpha is 1.0.
      VQ_Pixel<double> skin1{200.0 / 255.0, 150.0 / 255.0, 140.0 / 255.0, 1.0};
      skinRGB1 = build<uiColorPick>("skinRGB1", "skin RGB1", "skin RGB1", "skinRGB1", &skin1, experimentalGroup);
      VQ_Pixel<double> skin2{70.0 / 255.0, 40.0 / 255.0, 40.0 / 255.0, 1.0};
      skinRGB2 = build<uiColorPick>("skinRGB2", "skin RGB2", "skin RGB2", "skinRGB2", &skin2, experimentalGroup);
    }
    chromaMode = build<uiCheckBox>("chromaMode", "Chroma", "Chroma Mode", "chromaMode", false, experimentalGroup);
    bilateralMode =
        build<uiCheckBox>("bilateralMode", "Bilateral", "Bilateral Mode", "bilateralMode", false, experimentalGroup);
    bilateralDiameter = build<uiIntegerSlider>("bilateralDiameter", "Diameter", "Diameter", "bilateralDiameter", 2, 0,
                                               100, 0, 20, experimentalGroup);
    bilateralSigmaC = build<uiFloatSlider>("bilateralSigmaC", "Sigma Chroma", "Sigma Chroma", "bilateralSigmaC", 0.1,
                                           0.0, 2.0, 0.0, 1.0, 3, experimentalGroup);
    bilateralSigmaS = build<uiFloatSlider>("bilateralSigmaS", "Sigma Space", "Sigma Space", "bilateralSigmaS", 10.0,
                                           0.0, 100.0, 0.0, 50.0, 1, experimentalGroup);

    // Assignment replaces uiList's contents, and each group comes before its own controls. These
    // 13 entries plus the page fill the 14 reserved.
    uiList = {componentSkinDetail, Corvane_on, Smoothness, Texture,  TextureTransparency, componentEdgeDetect,
              EdgeDetectMode,      showMask,   edgeWidth,  threshold, borderBlur,          advancedGroup,
              openclMode};

    // The page takes the three groups by pointer, so it is built after them and appended last.
    page = build<uiPage>("VQ_Corvane", "VQ_Corvane", "VQ_Corvane", "vq_corvane",
                         std::vector<uiElement *>{componentSkinDetail, componentEdgeDetect, advancedGroup}, nullptr);
    uiList.push_back(page);
  } catch (...) {
    // Every element built so far is in elementList, because build records each one before
    // returning it.
    for (uiElement *element : elementList) delete element;
    throw;
  }
}

VelmarkParam::~VelmarkParam() {
  // Deletes only through elementList; uiList holds some of the same pointers without owning them,
  // and deleting through it as well would free objects twice.
  for (uiElement *element : elementList) delete element;
}

// The file's own colours: the rows turned from them to luminance through
// Little CMS, linked in from Debian's source on both platforms
// (scripts/cross-libs.sh), so that one file gives the same levels natively
// and on Windows. Each turn has its own library context: no state is
// shared between the threads of a batch.
#include <cstdlib>
#include <cstring>

#include <lcms2.h>

#include "pic_internal.h"

namespace {

// sRGB's primaries and white, as cHRM gives them (times 100000).
const uint32_t kSrgbChromaticities[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

// Whether a gamma and primaries are sRGB's, near enough that encoders
// which write gAMA and cHRM beside (or instead of) sRGB are taken at
// their word: 1 / 2.2 within 1%, each chromaticity within 0.01.
bool nearSrgb(const PicColour& colour) {
  if (colour.gamma < 45000 || colour.gamma > 45910) {
    return false;
  }
  bool unsaid = true;
  for (uint32_t value : colour.chromaticities) unsaid = unsaid && value == 0;
  if (unsaid) {
    return true;
  }
  for (int i = 0; i < 8; i++) {
    const uint32_t a = colour.chromaticities[i];
    const uint32_t b = kSrgbChromaticities[i];
    if ((a > b ? a - b : b - a) > 1000) {
      return false;
    }
  }
  return true;
}

void quiet(cmsContext, cmsUInt32Number, const char*) {}

bool fail(PicColour* colour, const char* why) {
  picDescribeIgnored(colour, why);
  return false;
}

// The profile the samples are in: the file's, or one made from gAMA and
// cHRM. Null with the reason in colour->ignored.
cmsHPROFILE sourceProfile(cmsContext context, PicColour* colour, bool grey) {
  if (colour->kind == PIC_COLOUR_PROFILE) {
    // Little CMS reads what a cut profile still holds; its header's size
    // says what is missing.
    const uint8_t* size = colour->profile;
    if (colour->profileBytes < 128 ||
        (uint32_t(size[0]) << 24 | uint32_t(size[1]) << 16 | uint32_t(size[2]) << 8 | size[3]) > colour->profileBytes) {
      fail(colour, "its ICC profile is cut short");
      return nullptr;
    }
    cmsHPROFILE profile =
        cmsOpenProfileFromMemTHR(context, colour->profile, static_cast<cmsUInt32Number>(colour->profileBytes));
    if (!profile) {
      fail(colour, "its ICC profile cannot be read");
      return nullptr;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    const bool usable = kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
                        kind == cmsSigColorSpaceClass;
    if (!usable || space != (grey ? cmsSigGrayData : cmsSigRgbData)) {
      cmsCloseProfile(profile);
      fail(colour, grey ? "its ICC profile is not a grey one" : "its ICC profile is not an RGB one");
      return nullptr;
    }
    return profile;
  }
  // PNG's gAMA is the encoding's exponent: the samples decode by its inverse.
  if (colour->gamma < 10000 || colour->gamma > 1000000) {
    fail(colour, "its gAMA is outside 0.1 to 10");
    return nullptr;
  }
  cmsToneCurve* curve = cmsBuildGamma(context, 100000.0 / colour->gamma);
  if (!curve) {
    fail(colour, "its gAMA cannot be used");
    return nullptr;
  }
  const uint32_t* c = colour->chromaticities[1] != 0 ? colour->chromaticities : kSrgbChromaticities;
  cmsHPROFILE profile = nullptr;
  if (grey) {
    profile = cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve);
  } else if (c[1] != 0 && c[3] != 0 && c[5] != 0 && c[7] != 0) {
    const cmsCIExyY white = {c[0] / 100000.0, c[1] / 100000.0, 1.0};
    const cmsCIExyYTRIPLE primaries = {{c[2] / 100000.0, c[3] / 100000.0, 1.0},
                                       {c[4] / 100000.0, c[5] / 100000.0, 1.0},
                                       {c[6] / 100000.0, c[7] / 100000.0, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
  }
  cmsFreeToneCurve(curve);
  if (!profile) {
    fail(colour, "its gAMA and cHRM make no colour space");
  }
  return profile;
}

// Grey with sRGB's curve: the luminance as the rest of the tool reads it.
cmsHPROFILE luminanceProfile(cmsContext context) {
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, srgb);
  if (!curve) {
    return nullptr;
  }
  cmsHPROFILE profile = cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return profile;
}

}  // namespace

struct PicColourTurn {
  cmsContext context;
  cmsHTRANSFORM transform;
  uint32_t width;
  unsigned channels;  // of the decoded row
  uint32_t maxval;    // of the decoded row: 65535 is the transform's own
  uint16_t* input;
};

void picDescribeProfile(PicColour* colour, const uint8_t* bytes, size_t count) {
  colour->kind = PIC_COLOUR_PROFILE;
  colour->profile = bytes;
  colour->profileBytes = count;
  colour->ignored[0] = '\0';
}

void picDescribeSrgb(PicColour* colour) {
  if (colour->kind != PIC_COLOUR_PROFILE) colour->kind = PIC_COLOUR_SRGB;
}

void picDescribeGamma(PicColour* colour, uint32_t gamma, const uint32_t* chromaticities) {
  if (colour->kind != PIC_COLOUR_UNSAID) {
    return;
  }
  colour->kind = PIC_COLOUR_GAMMA;
  colour->gamma = gamma;
  if (chromaticities) memcpy(colour->chromaticities, chromaticities, sizeof colour->chromaticities);
}

void picDescribeIgnored(PicColour* colour, const char* why) {
  const size_t room = sizeof colour->ignored;
  strncpy(colour->ignored, why, room - 1);
  colour->ignored[room - 1] = '\0';
}

PicColourTurn* picColourOpen(PicInfo* info, bool* noMemory) {
  *noMemory = false;
  PicColour* colour = &info->colour;
  if (colour->kind == PIC_COLOUR_UNSAID || colour->kind == PIC_COLOUR_SRGB ||
      (colour->kind == PIC_COLOUR_GAMMA && nearSrgb(*colour))) {
    return nullptr;
  }
  const bool grey = info->channels <= 2;
  const bool alpha = info->channels == 2 || info->channels == 4;
  PicColourTurn* turn = static_cast<PicColourTurn*>(calloc(1, sizeof(PicColourTurn)));
  const size_t samples = size_t(info->width) * info->channels;
  if (turn) turn->input = static_cast<uint16_t*>(malloc(samples * sizeof(uint16_t)));
  if (turn) turn->context = cmsCreateContext(nullptr, nullptr);
  if (!turn || !turn->input || !turn->context) {
    *noMemory = true;
    picColourClose(turn);
    return nullptr;
  }
  cmsSetLogErrorHandlerTHR(turn->context, quiet);
  cmsHPROFILE source = sourceProfile(turn->context, colour, grey);
  cmsHPROFILE target = source ? luminanceProfile(turn->context) : nullptr;
  if (source && target) {
    const cmsUInt32Number from = grey ? (alpha ? TYPE_GRAYA_16 : TYPE_GRAY_16) : (alpha ? TYPE_RGBA_16 : TYPE_RGB_16);
    turn->transform = cmsCreateTransformTHR(turn->context, source, from, target, alpha ? TYPE_GRAYA_16 : TYPE_GRAY_16,
                                            INTENT_RELATIVE_COLORIMETRIC, alpha ? cmsFLAGS_COPY_ALPHA : 0);
    if (!turn->transform) fail(colour, "its colours cannot be turned to luminance");
  } else if (source) {
    fail(colour, "no luminance profile could be made");
  }
  if (source) cmsCloseProfile(source);
  if (target) cmsCloseProfile(target);
  if (!turn->transform) {
    picColourClose(turn);
    return nullptr;
  }
  turn->width = info->width;
  turn->channels = info->channels;
  turn->maxval = info->maxval;
  info->channels = alpha ? 2 : 1;
  info->maxval = 65535;
  return turn;
}

uint16_t* picColourInput(PicColourTurn* turn) { return turn->input; }

void picColourRow(PicColourTurn* turn, uint16_t* out) {
  if (turn->maxval != 65535) {
    const uint32_t maxval = turn->maxval;
    const size_t samples = size_t(turn->width) * turn->channels;
    for (size_t i = 0; i < samples; i++) {
      const uint32_t value = turn->input[i] < maxval ? turn->input[i] : maxval;
      turn->input[i] = uint16_t((value * 65535u + maxval / 2) / maxval);
    }
  }
  cmsDoTransform(turn->transform, turn->input, out, turn->width);
}

void picColourClose(PicColourTurn* turn) {
  if (!turn) {
    return;
  }
  if (turn->transform) cmsDeleteTransform(turn->transform);
  if (turn->context) cmsDeleteContext(turn->context);
  free(turn->input);
  free(turn);
}

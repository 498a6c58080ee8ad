// The file's own colours: the rows turned from them to luminance through
// Little CMS, linked in from Debian's source on both platforms
// (scripts/cross-libs.sh), so that one file gives the same levels natively
// and on Windows. Each turn has its own library context: no state is
// shared between the threads of a batch.
#include <cstdlib>
#include <cstring>

#include <lcms2.h>

#include "pic_internal.h"
#include "tone.h"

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

// Grey of a straight curve: luminance in linear light.
cmsHPROFILE linearProfile(cmsContext context) {
  cmsToneCurve* straight = cmsBuildGamma(context, 1.0);
  cmsHPROFILE profile = straight ? cmsCreateGrayProfileTHR(context, cmsD50_xyY(), straight) : nullptr;
  cmsFreeToneCurve(straight);
  return profile;
}

}  // namespace

struct PicColourTurn {
  cmsContext context;
  // To linear luminance as floats, pixel by pixel: the profiles that are
  // not of curves and a matrix.
  cmsHTRANSFORM transform;
  float* lights;
  uint32_t width;
  unsigned channels;  // of the decoded row
  uint32_t maxval;    // of the decoded row
  uint16_t* input;
  // A profile of curves and a matrix gives a luminance that is a sum, a
  // curve a channel: each colour channel's share by its sample, white's
  // sum kWhite. Null for the others.
  int32_t* share[3];
  // A linear level (0 to 65535) as the sRGB-encoded 16-bit sample that the
  // tone's own integer curve (picLinearFromSrgb) takes back to it, so that
  // the levels reach the dithering as Little CMS gave them.
  const uint16_t* encoded;
};

namespace {

const int32_t kWhite = 65535 * 256;
const size_t kLevels = 65536;

// The inverse of picLinearFromSrgb at 16 bits: for each level the sample
// whose level is nearest, the curve rising.
void encodeLevels(uint16_t* encoded) {
  uint32_t sample = 0;
  uint32_t here = picLinearFromSrgb(0, 65535);
  uint32_t next = picLinearFromSrgb(1, 65535);
  for (uint32_t level = 0; level < kLevels; level++) {
    // On while the next sample's level is this one's or below it, or
    // nearer to it than this sample's (never past a sample above it).
    while (sample < 65535 && (next <= level || (here <= level && next - level < level - here))) {
      sample++;
      here = next;
      next = sample < 65535 ? picLinearFromSrgb(sample + 1, 65535) : here;
    }
    encoded[level] = uint16_t(sample);
  }
}

// encodeLevels' table, made once, whichever threads ask first; null when
// memory runs out.
const uint16_t* encodedLevels() {
  struct Table {
    uint16_t levels[kLevels];
  };
  static const Table* const table = [] {
    Table* made = static_cast<Table*>(malloc(sizeof(Table)));
    if (made) encodeLevels(made->levels);
    return made;
  }();
  return table ? table->levels : nullptr;
}

// A light as Little CMS gives it, NaN and all, as a level 0 to 65535 (or
// a share of kWhite, 2 whites at most either way).
int32_t levelOf(float light, int32_t white) {
  if (!(light > -2.0f && light < 2.0f)) return light >= 2.0f ? 2 * white : 0;
  return int32_t(light * float(white) + (light < 0 ? -0.5f : 0.5f));
}

// The shares of a profile of curves and a matrix, from the transform of
// each channel alone (the others at 0, whose luminance is taken off once).
// false when memory runs out.
bool tabulate(PicColourTurn* turn, bool grey) {
  const unsigned colours = grey ? 1 : 3;
  const unsigned stride = turn->channels;
  const uint32_t maxval = turn->maxval;
  const size_t values = size_t(maxval) + 1;
  uint16_t* pixels = static_cast<uint16_t*>(malloc(values * stride * sizeof(uint16_t)));
  float* lights = static_cast<float*>(malloc(values * sizeof(float)));
  bool made = pixels && lights;
  for (unsigned c = 0; c < colours && made; c++) {
    turn->share[c] = static_cast<int32_t*>(malloc(values * sizeof(int32_t)));
    made = turn->share[c] != nullptr;
  }
  float black = 0;
  for (unsigned c = 0; c < colours && made; c++) {
    memset(pixels, 0, values * stride * sizeof(uint16_t));
    for (size_t v = 0; v < values; v++) pixels[v * stride + c] = uint16_t((v * 65535 + maxval / 2) / maxval);
    cmsDoTransform(turn->transform, pixels, lights, cmsUInt32Number(values));
    if (c == 0) black = lights[0];
    for (size_t v = 0; v < values; v++) {
      const float light = c == 0 ? lights[v] : lights[v] - black;
      turn->share[c][v] = levelOf(light, kWhite);
    }
  }
  free(pixels);
  free(lights);
  return made;
}

uint16_t encodedLevel(const PicColourTurn* turn, int64_t level) {
  return turn->encoded[level < 0 ? 0 : level > 65535 ? 65535 : level];
}

}  // namespace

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
  // Said as sRGB in other words: described as what it is taken for.
  if (colour->kind == PIC_COLOUR_GAMMA && nearSrgb(*colour)) colour->kind = PIC_COLOUR_SRGB;
  if (colour->kind == PIC_COLOUR_UNSAID || colour->kind == PIC_COLOUR_SRGB) {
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
  turn->width = info->width;
  turn->channels = info->channels;
  turn->maxval = info->maxval;
  cmsHPROFILE source = sourceProfile(turn->context, colour, grey);
  cmsHPROFILE target = source ? linearProfile(turn->context) : nullptr;
  if (source && target) {
    // Alpha is passed over here and copied by picColourRow.
    const cmsUInt32Number from = grey ? (alpha ? TYPE_GRAYA_16 : TYPE_GRAY_16) : (alpha ? TYPE_RGBA_16 : TYPE_RGB_16);
    turn->transform =
        cmsCreateTransformTHR(turn->context, source, from, target, TYPE_GRAY_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!turn->transform) fail(colour, "its colours cannot be turned to luminance");
  } else if (source) {
    fail(colour, "no luminance profile could be made");
  }
  const bool matrix = turn->transform && cmsIsMatrixShaper(source) &&
                      !cmsIsCLUT(source, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT);
  if (source) cmsCloseProfile(source);
  if (target) cmsCloseProfile(target);
  if (!turn->transform) {
    picColourClose(turn);
    return nullptr;
  }
  turn->encoded = encodedLevels();
  if (!matrix) turn->lights = static_cast<float*>(malloc(size_t(info->width) * sizeof(float)));
  if (!turn->encoded || (!matrix && !turn->lights) || (matrix && !tabulate(turn, grey))) {
    *noMemory = true;
    picColourClose(turn);
    return nullptr;
  }
  info->channels = alpha ? 2 : 1;
  info->maxval = 65535;
  return turn;
}

uint16_t* picColourInput(PicColourTurn* turn) { return turn->input; }

void picColourRow(PicColourTurn* turn, uint16_t* out) {
  const unsigned colours = turn->channels <= 2 ? 1 : 3;
  const bool alpha = turn->channels == 2 || turn->channels == 4;
  const uint32_t maxval = turn->maxval;
  uint16_t* in = turn->input;
  const size_t samples = size_t(turn->width) * turn->channels;
  for (size_t i = 0; i < samples; i++) in[i] = in[i] < maxval ? in[i] : uint16_t(maxval);
  if (!turn->share[0]) {
    if (maxval != 65535) {
      for (size_t i = 0; i < samples; i++) in[i] = uint16_t((in[i] * 65535u + maxval / 2) / maxval);
    }
    cmsDoTransform(turn->transform, in, turn->lights, turn->width);
  }
  for (uint32_t x = 0; x < turn->width; x++, in += turn->channels) {
    int64_t level = 0;
    if (turn->share[0]) {
      int64_t light = 0;
      for (unsigned c = 0; c < colours; c++) light += turn->share[c][in[c]];
      level = (light + 128) >> 8;
    } else {
      level = levelOf(turn->lights[x], 65535);
    }
    *out++ = encodedLevel(turn, level);
    if (alpha) *out++ = turn->share[0] ? uint16_t((in[colours] * 65535u + maxval / 2) / maxval) : in[colours];
  }
}

void picColourClose(PicColourTurn* turn) {
  if (!turn) {
    return;
  }
  if (turn->transform) cmsDeleteTransform(turn->transform);
  free(turn->lights);
  for (int32_t* share : turn->share) free(share);
  if (turn->context) cmsDeleteContext(turn->context);
  free(turn->input);
  free(turn);
}

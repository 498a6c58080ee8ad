// Measures how true to tone a 1-bit picture is to its grey source, for
// scripts/quality.sh:
//   quality ramp OUT.pgm
//     writes the grey ramp: 256 levels, each a flat 64 x 64 patch, 16 a row
//   quality table RAMP.pgm PHOTO.pgm NAME RAMP.pbm PHOTO.pbm [NAME ...]
//     prints a Markdown table, a row per NAME: on the ramp, the white share
//     of each level's patch against the level's linear-light luminance (the
//     largest and the mean difference, and the level where it is largest),
//     and on both pictures the error after a Gaussian blur
//   quality planes PHOTO.ppm NAME BLACK.pbm RED.pbm [NAME ...]
//     the same error for pictures in black, white and red (fromimage
//     --palette bwr): a row per NAME, the error of red, green, blue and
//     luminance, the planes recombined into the inks' colours
//   quality photo PHOTO.pgm NAME RESULT.pbm [NAME RESULT.pbm ...]
//     prints a line per NAME for the tone controls' measures (scripts/
//     tone-quality.sh averages them over photographs): the error after a
//     blur of sigma 1 and 2, the mean tone's shift, the detail (the
//     correlation of the blurred result with the blurred source, sigma 1),
//     and in the shadows (source below sRGB 50) their luminance, their
//     white share and their detail (the same correlation, sigma 2, there)
// Luminance: a grey sample through the sRGB curve, 0 to 1; a PBM pixel is 0
// (black) or 1 (white). The error is the root mean square of the difference
// between the blurred 1-bit picture and the blurred source, both in linear
// light, the blur separable with a radius of 3 sigma and the edges repeated.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kPatch = 64;
constexpr int kLevels = 256;
constexpr int kPerRow = 16;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<double> light;  // linear light, row by row
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quality: %s\n", what.c_str());
  std::exit(1);
}

double linear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Reads the next header number of a netpbm file, past blanks and comments.
int headerNumber(const std::string& bytes, size_t& at) {
  for (;;) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at < bytes.size() && bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
      continue;
    }
    break;
  }
  if (at >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[at]))) fail("a bad netpbm header");
  long value = 0;
  while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && value < 1000000) {
    value = value * 10 + (bytes[at++] - '0');
  }
  return static_cast<int>(value);
}

// P5 (8 or 16 bits) in sRGB, P4 or P1 as black and white.
Picture load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || bytes[0] != 'P') fail(path + " is not netpbm");
  const char kind = bytes[1];
  size_t at = 2;
  Picture p;
  p.width = headerNumber(bytes, at);
  p.height = headerNumber(bytes, at);
  if (p.width <= 0 || p.height <= 0) fail(path + ": no pixels");
  const size_t count = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  p.light.resize(count);
  if (kind == '5') {
    const int maxval = headerNumber(bytes, at);
    ++at;
    const size_t size = maxval > 255 ? 2 : 1;
    if (maxval <= 0 || bytes.size() < at + count * size) fail(path + " is short");
    std::vector<double> curve(static_cast<size_t>(maxval) + 1);
    for (int v = 0; v <= maxval; ++v) curve[static_cast<size_t>(v)] = linear(double(v) / maxval);
    for (size_t i = 0; i < count; ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at + i * size);
      const int v = size == 2 ? b[0] << 8 | b[1] : b[0];
      p.light[i] = curve[static_cast<size_t>(std::min(v, maxval))];
    }
  } else if (kind == '4') {
    ++at;
    const size_t rowBytes = (static_cast<size_t>(p.width) + 7) / 8;
    if (bytes.size() < at + rowBytes * static_cast<size_t>(p.height)) fail(path + " is short");
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const auto byte =
            static_cast<unsigned char>(bytes[at + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)]);
        p.light[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)] =
            (byte >> (7 - x % 8)) & 1 ? 0.0 : 1.0;
      }
    }
  } else if (kind == '1') {
    for (size_t i = 0; i < count; ++i) {
      while (at < bytes.size() && bytes[at] != '0' && bytes[at] != '1') ++at;
      if (at >= bytes.size()) fail(path + " is short");
      p.light[i] = bytes[at++] == '1' ? 0.0 : 1.0;
    }
  } else {
    fail(path + ": only P5, P4 and P1 are read");
  }
  return p;
}

std::vector<double> blur(const Picture& p, double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[static_cast<size_t>(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& k : kernel) k /= sum;
  const int w = p.width, h = p.height;
  std::vector<double> across(p.light.size()), out(p.light.size());
  auto at = [w](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i)
        s += kernel[static_cast<size_t>(i + radius)] * p.light[at(std::clamp(x + i, 0, w - 1), y)];
      across[at(x, y)] = s;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = -radius; i <= radius; ++i)
        s += kernel[static_cast<size_t>(i + radius)] * across[at(x, std::clamp(y + i, 0, h - 1))];
      out[at(x, y)] = s;
    }
  }
  return out;
}

double blurredError(const std::vector<double>& source, const Picture& result, double sigma) {
  const std::vector<double> mine = blur(result, sigma);
  double sum = 0;
  for (size_t i = 0; i < mine.size(); ++i) sum += (mine[i] - source[i]) * (mine[i] - source[i]);
  return std::sqrt(sum / double(mine.size()));
}

// P6 with 8 bits, as its three components in linear light.
void loadColour(const std::string& path, Picture components[3]) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') fail(path + " is not a PPM");
  size_t at = 2;
  const int width = headerNumber(bytes, at);
  const int height = headerNumber(bytes, at);
  if (headerNumber(bytes, at) != 255) fail(path + ": only 8-bit PPM is read");
  ++at;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (width <= 0 || height <= 0 || bytes.size() < at + 3 * count) fail(path + " is short");
  for (int c = 0; c < 3; ++c) {
    components[c].width = width;
    components[c].height = height;
    components[c].light.resize(count);
    for (size_t i = 0; i < count; ++i)
      components[c].light[i] = linear(static_cast<unsigned char>(bytes[at + 3 * i + static_cast<size_t>(c)]) / 255.0);
  }
}

// The luminance of three components, Rec. 709's weights.
Picture luminanceOf(const Picture components[3]) {
  Picture y = components[0];
  for (size_t i = 0; i < y.light.size(); ++i)
    y.light[i] = 0.2126 * components[0].light[i] + 0.7152 * components[1].light[i] + 0.0722 * components[2].light[i];
  return y;
}

int planesTable(int argc, char** argv) {
  Picture photo[4];
  loadColour(argv[2], photo);
  photo[3] = luminanceOf(photo);
  std::vector<double> photoBlur[4];
  for (int c = 0; c < 4; ++c) photoBlur[c] = blur(photo[c], 2.0);
  std::printf("| inks | red error, blur sigma 2 | green | blue | luminance |\n|---|---|---|---|---|\n");
  for (int i = 3; i + 2 < argc; i += 3) {
    const Picture black = load(argv[i + 1]);
    const Picture red = load(argv[i + 2]);
    if (black.width != photo[0].width || black.height != photo[0].height || red.width != black.width ||
        red.height != black.height) {
      fail(std::string(argv[i]) + ": the planes are not the photo's size");
    }
    // Red shows where black does not; green and blue only where neither is.
    Picture inks[4] = {black, black, black, black};
    for (size_t k = 0; k < black.light.size(); ++k) inks[1].light[k] = inks[2].light[k] = black.light[k] * red.light[k];
    inks[3] = luminanceOf(inks);
    std::printf("| %s |", argv[i]);
    for (int c = 0; c < 4; ++c) std::printf(" %.4f |", blurredError(photoBlur[c], inks[c], 2.0));
    std::printf("\n");
  }
  return 0;
}

int writeRamp(const char* path) {
  const int side = kPatch * kPerRow;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) fail(std::string("cannot write ") + path);
  std::fprintf(out, "P5\n%d %d\n255\n", side, side);
  std::vector<unsigned char> row(static_cast<size_t>(side));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x)
      row[static_cast<size_t>(x)] = static_cast<unsigned char>(y / kPatch * kPerRow + x / kPatch);
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

// The Pearson correlation of a and b over the pixels where mask is set:
// how well the result follows the source's changes, whatever its tone.
double correlation(const std::vector<double>& a, const std::vector<double>& b, const std::vector<bool>& mask) {
  double count = 0, sumA = 0, sumB = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!mask[i]) continue;
    count += 1;
    sumA += a[i];
    sumB += b[i];
  }
  if (count < 2) return 0;
  const double meanA = sumA / count, meanB = sumB / count;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!mask[i]) continue;
    ab += (a[i] - meanA) * (b[i] - meanB);
    aa += (a[i] - meanA) * (a[i] - meanA);
    bb += (b[i] - meanB) * (b[i] - meanB);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

int measurePhoto(int argc, char** argv) {
  const Picture photo = load(argv[2]);
  const std::vector<double> near = blur(photo, 1.0), far = blur(photo, 2.0);
  const double shadowLimit = linear(50 / 255.0);
  const std::vector<bool> everywhere(photo.light.size(), true);
  std::vector<bool> shadows(photo.light.size());
  double shadowCount = 0, shadowLight = 0, mean = 0;
  for (size_t i = 0; i < photo.light.size(); ++i) {
    shadows[i] = photo.light[i] < shadowLimit;
    shadowCount += shadows[i];
    if (shadows[i]) shadowLight += photo.light[i];
    mean += photo.light[i];
  }
  mean /= double(photo.light.size());
  std::printf("name error1 error2 toneshift detail shadowshare shadowlight shadowwhite shadowdetail\n");
  for (int i = 3; i + 1 < argc; i += 2) {
    const Picture result = load(argv[i + 1]);
    if (result.width != photo.width || result.height != photo.height)
      fail(std::string(argv[i + 1]) + ": not the photo's size");
    const std::vector<double> resultNear = blur(result, 1.0), resultFar = blur(result, 2.0);
    double white = 0, shadowWhite = 0;
    for (size_t k = 0; k < result.light.size(); ++k) {
      white += result.light[k];
      if (shadows[k]) shadowWhite += result.light[k];
    }
    std::printf("%s %.4f %.4f %+.4f %.4f %.4f %.4f %.4f %.4f\n", argv[i], blurredError(near, result, 1.0),
                blurredError(far, result, 2.0), white / double(result.light.size()) - mean,
                correlation(near, resultNear, everywhere), shadowCount / double(photo.light.size()),
                shadowCount > 0 ? shadowLight / shadowCount : 0, shadowCount > 0 ? shadowWhite / shadowCount : 0,
                correlation(far, resultFar, shadows));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "ramp") return writeRamp(argv[2]);
  if (argc >= 6 && std::string(argv[1]) == "planes" && argc % 3 == 0) return planesTable(argc, argv);
  if (argc >= 5 && argc % 2 == 1 && std::string(argv[1]) == "photo") return measurePhoto(argc, argv);
  if (argc < 7 || std::string(argv[1]) != "table" || (argc - 4) % 3 != 0) {
    std::fprintf(
        stderr,
        "usage: quality ramp OUT.pgm\n       quality table RAMP.pgm PHOTO.pgm NAME RAMP.pbm PHOTO.pbm [NAME ...]\n"
        "       quality planes PHOTO.ppm NAME BLACK.pbm RED.pbm [NAME ...]\n"
        "       quality photo PHOTO.pgm NAME RESULT.pbm [NAME RESULT.pbm ...]\n");
    return 2;
  }
  const Picture ramp = load(argv[2]);
  const Picture photo = load(argv[3]);
  if (ramp.width != kPatch * kPerRow || ramp.height != ramp.width) fail("the ramp is not 1024 x 1024");
  const double sigmas[] = {1.0, 2.0};
  std::vector<double> rampBlur[2], photoBlur[2];
  for (int s = 0; s < 2; ++s) {
    rampBlur[s] = blur(ramp, sigmas[s]);
    photoBlur[s] = blur(photo, sigmas[s]);
  }
  std::printf(
      "| dithering | ramp: white share against luminance, largest difference (level) | mean difference |"
      " ramp error, blur sigma 1 | sigma 2 | photo error, sigma 1 | sigma 2 |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int i = 4; i + 2 < argc; i += 3) {
    const Picture r = load(argv[i + 1]);
    const Picture p = load(argv[i + 2]);
    if (r.width != ramp.width || r.height != ramp.height) fail(std::string(argv[i + 1]) + " is not the ramp's size");
    if (p.width != photo.width || p.height != photo.height) fail(std::string(argv[i + 2]) + " is not the photo's size");
    double largest = -1, total = 0;
    int worst = 0;
    for (int level = 0; level < kLevels; ++level) {
      const int x0 = level % kPerRow * kPatch, y0 = level / kPerRow * kPatch;
      double white = 0;
      for (int y = y0; y < y0 + kPatch; ++y) {
        for (int x = x0; x < x0 + kPatch; ++x)
          white += r.light[static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x)];
      }
      const double difference = std::fabs(white / (kPatch * kPatch) - linear(level / 255.0));
      total += difference;
      if (difference > largest) {
        largest = difference;
        worst = level;
      }
    }
    std::printf("| %s | %.4f (%d) | %.4f | %.4f | %.4f | %.4f | %.4f |\n", argv[i], largest, worst, total / kLevels,
                blurredError(rampBlur[0], r, 1.0), blurredError(rampBlur[1], r, 2.0),
                blurredError(photoBlur[0], p, 1.0), blurredError(photoBlur[1], p, 2.0));
  }
  return 0;
}

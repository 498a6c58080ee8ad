#!/usr/bin/python3
"""Rewrites webp_fixtures.inc: WebP files that Pillow (libwebp's encoder) writes
of one pattern, which the decoder has no encoder for on either platform.
The pattern is webpPattern() in picture_codecs_test.cpp."""
import io
import os

from PIL import Image

WIDTH, HEIGHT = 24, 16


def pattern(alpha):
    im = Image.new("RGBA", (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        for x in range(WIDTH):
            im.putpixel((x, y), (x * 10, y * 15, 255 - 5 * (x + y), 1 + (x * 11 + y * 5) % 255 if alpha else 255))
    return im if alpha else im.convert("RGB")


def webp(im, **options):
    out = io.BytesIO()
    im.save(out, "WEBP", **options)
    return out.getvalue()


fixtures = [
    ("lossless", "false, false", webp(pattern(False), lossless=True)),
    ("lossless with alpha", "true, false", webp(pattern(True), lossless=True)),
    ("lossy", "false, true", webp(pattern(False), quality=95)),
    ("lossy with alpha", "true, true", webp(pattern(True), quality=95)),
]
frames = [pattern(False), pattern(False).transpose(Image.FLIP_LEFT_RIGHT)]
animated = io.BytesIO()
frames[0].save(animated, "WEBP", save_all=True, append_images=frames[1:], lossless=True, duration=100)

lines = ["// Written by make_webp_fixtures.py; do not edit.",
         "struct WebpFixture {", "  const char* name;", "  bool alpha, lossy;",
         "  std::vector<uint8_t> bytes;", "};", ""]


def array(data):
    body = []
    for i in range(0, len(data), 16):
        body.append("      " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(body)


lines.append("const WebpFixture kWebpFixtures[] = {")
for name, flags, data in fixtures:
    lines.append('    {"%s", %s, {\n%s\n    }},' % (name, flags, array(data)))
lines.append("};")
lines.append("// Two frames of the pattern, the second mirrored.")
lines.append("const std::vector<uint8_t> kAnimatedWebp = {\n%s\n};" % array(animated.getvalue()))
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "webp_fixtures.inc"), "w") as out:
    out.write("\n".join(lines) + "\n")

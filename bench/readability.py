#!/usr/bin/python3
"""Small UI text read back by OCR, and flat areas left flat, per program.

Renders display pictures with Pillow and DejaVu Sans (seven lines of 10-14 px
anti-aliased text on each background, white text on blue, a dashboard with a
photograph in it), turns each into 1 bit with every program of PROGRAMS, and
scores the results:
  read  share of characters tesseract reads right from the 1-bit picture
        (1 - edit distance / length), each result enlarged 3x by pixel
        replication first, the same for every program;
  flat  share of pixels in the input's flat areas (a 5 x 5 neighbourhood of
        one colour) that differ from the majority value their colour took.
Usage: readability.py TOOL PHOTO WORKDIR [CROPDIR]  (scripts/readability.sh);
READABILITY_ONLY=TEXT keeps the programs whose label holds TEXT.
Prints a Markdown table; with CROPDIR writes the results of CROPPED as crops.
"""
import os
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LINES = [
    (10, "Platform 4 departs 12:45, on time"),
    (11, "Humidity 62% wind NW 14 km/h"),
    (12, "Battery 87% charging, 2 h left"),
    (12, "Next: Quarterly review, room B"),
    (13, "Outside 18.5 C, inside 21.0 C"),
    (14, "Queue 7 jobs, printer ready"),
    (14, "Last sync 09:12 from server"),
]
# name: (background, text colour)
CASES = {
    "white": ((255, 255, 255), (0, 0, 0)),
    "grey": ((170, 170, 170), (0, 0, 0)),
    "mid-grey": ((128, 128, 128), (0, 0, 0)),
    "blue": ((30, 80, 180), (255, 255, 255)),
    "yellow": ((245, 210, 40), (0, 0, 0)),
    "red": ((200, 40, 40), (255, 255, 255)),
    "dark": ((32, 36, 40), (230, 230, 230)),
}
CONVERT = "/usr/bin/convert"
# The cases whose results are kept as crops.
CROPPED = ("blue", "dashboard")


def text_picture(background, ink):
    picture = Image.new("RGB", (300, 150), background)
    draw = ImageDraw.Draw(picture)
    y = 6
    for size, line in LINES:
        draw.text((8, y), line, font=ImageFont.truetype(FONT, size), fill=ink)
        y += size + 7
    return picture, "\n".join(line for _, line in LINES)


def dashboard(photo):
    """A title bar, two coloured panels of text and a photograph."""
    picture = Image.new("RGB", (400, 240), (236, 238, 240))
    draw = ImageDraw.Draw(picture)
    draw.rectangle((0, 0, 399, 26), fill=(30, 80, 180))
    font = lambda size: ImageFont.truetype(FONT, size)
    draw.text((8, 6), "Station North, 12:45", font=font(13), fill=(255, 255, 255))
    shot = Image.open(photo).convert("RGB")
    shot.thumbnail((180, 180))
    picture.paste(shot.crop((0, 0, 180, min(130, shot.height))), (210, 40))
    draw.rectangle((8, 40, 198, 120), fill=(245, 210, 40))
    lines = ["Bus 42 in 3 min", "Tram 7 in 11 min", "Train 12:58"]
    for k, line in enumerate(lines):
        draw.text((14, 46 + k * 24), line, font=font(12), fill=(0, 0, 0))
    draw.rectangle((8, 130, 198, 230), fill=(32, 36, 40))
    more = ["Outside 18 C", "Wind NW 14 km/h", "Rain 20%"]
    for k, line in enumerate(more):
        draw.text((14, 138 + k * 28), line, font=font(12), fill=(230, 230, 230))
    draw.text((210, 186), "Camera 2, live", font=font(12), fill=(0, 0, 0))
    return picture, "\n".join(["Station North, 12:45"] + lines + more + ["Camera 2, live"])


def run(command, **kw):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def programs(tool):
    def ours(dither):
        def make(src, out):
            args = [tool, "fromimage"] + (["--dither", dither] if dither else []) + [src, out + ".wbmp"]
            run(args)
            run([tool, "topng", out + ".wbmp", out])
        return make

    def magick(*options):
        return lambda src, out: run([CONVERT, src] + list(options) + [out])

    def netpbm(method):
        return lambda src, out: run(
            "pngtopnm %s | ppmtopgm | pamditherbw %s | pnmtopng > %s" % (src, method, out), shell=True)

    def pillow(dither):
        return lambda src, out: Image.open(src).convert("1", dither=dither).save(out)

    return [
        ("wbmptool (default: auto)", ours(None)),
        ("wbmptool --dither floyd", ours("floyd")),
        ("wbmptool --dither atkinson", ours("atkinson")),
        ("wbmptool --dither bayer", ours("bayer")),
        ("wbmptool --dither none", ours("none")),
        ("ImageMagick -monochrome", magick("-monochrome")),
        ("ImageMagick -threshold 50%", magick("-colorspace", "gray", "-threshold", "50%")),
        ("netpbm pamditherbw -floyd", netpbm("-floyd")),
        ("netpbm pamditherbw -threshold", netpbm("-threshold")),
        ("Pillow convert('1')", pillow(Image.FLOYDSTEINBERG)),
        ("Pillow convert('1', dither=NONE)", pillow(Image.NONE)),
    ]


def distance(first, second):
    row = list(range(len(second) + 1))
    for i, a in enumerate(first, 1):
        previous, row[0] = row[0], i
        for j, b in enumerate(second, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (a != b))
    return row[-1]


def normal(text):
    return "\n".join(" ".join(line.split()) for line in text.splitlines() if line.strip())


def read_score(picture, truth, work):
    big = picture.convert("L").resize((picture.width * 3, picture.height * 3), Image.NEAREST)
    path = os.path.join(work, "ocr.png")
    big.save(path)
    got = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True).stdout
    truth, got = normal(truth), normal(got)
    return max(0.0, 1 - distance(got, truth) / len(truth))


def flat_score(source, result):
    """Share of flat-area pixels off their colour's majority output."""
    rgb = source.convert("RGB")
    width, height = rgb.size
    pixels = rgb.load()
    out = result.convert("L").load()
    tally = {}
    for y in range(2, height - 2):
        for x in range(2, width - 2):
            colour = pixels[x, y]
            if all(pixels[x + dx, y + dy] == colour for dx in (-2, 0, 2) for dy in (-2, 0, 2)):
                counts = tally.setdefault(colour, [0, 0])
                counts[out[x, y] > 127] += 1
    flat = sum(sum(c) for c in tally.values())
    off = sum(min(c) for c in tally.values())
    return off / flat if flat else 0.0


def main():
    tool, photo, work = sys.argv[1:4]
    crops = sys.argv[4] if len(sys.argv) > 4 else None
    cases = {name: text_picture(*colours) for name, colours in CASES.items()}
    cases["dashboard"] = dashboard(photo)
    makers = programs(tool)
    only = os.environ.get("READABILITY_ONLY")  # a part of the programs' labels
    if only:
        makers = [(label, make) for label, make in makers if only in label]
    names = list(cases)
    print("| program | " + " | ".join(names) + " | read, mean | flat, mean |")
    print("|---|" + "---|" * (len(names) + 2))
    for label, make in makers:
        reads, flats = [], []
        for name in names:
            picture, truth = cases[name]
            src = os.path.join(work, name + ".png")
            picture.save(src)
            out = os.path.join(work, name + "-out.png")
            make(src, out)
            result = Image.open(out)
            reads.append(read_score(result, truth, work))
            flats.append(flat_score(picture, result))
            if crops and name in CROPPED:
                slug = "".join(c if c.isalnum() else "-" for c in label.split(" (")[0].lower())
                slug = "-".join(part for part in slug.split("-") if part)
                result.convert("1").save(os.path.join(crops, "ui-%s-%s.png" % (name, slug)))
        cells = " | ".join("%.2f / %.3f" % (r, f) for r, f in zip(reads, flats))
        print("| %s | %s | %.2f | %.3f |" % (label, cells, sum(reads) / len(reads), sum(flats) / len(flats)))
        sys.stdout.flush()
    if crops:
        for name in CROPPED:
            cases[name][0].save(os.path.join(crops, "ui-%s-input.png" % name))


if __name__ == "__main__":
    main()

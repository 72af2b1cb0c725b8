#!/usr/bin/python3
"""Writes promptfont.ttf: the glyph font the UI draws key caps and controller buttons with.

    make_promptfont.py OUTPUT

Every character the input layer shows for a key, a controller button or an axis, and the
navigation help's symbols, gets a simple outline glyph: a key cap (a rounded square) or a
controller button (a circle) with a short label drawn in blocky pixel letters inside. The
letters and digits themselves are there too, plain, for texts such as "L" before the shift key.
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000
ASCENT = 800
DESCENT = 200
ADVANCE = 1000

# 5 x 7 pixel letters, top row first.
PIXELS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "<": ["00010", "00100", "01000", "10000", "01000", "00100", "00010"],
    ">": ["01000", "00100", "00010", "00001", "00010", "00100", "01000"],
    "^": ["00100", "01110", "10101", "00100", "00100", "00100", "00100"],
    "v": ["00100", "00100", "00100", "00100", "10101", "01110", "00100"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
}

KEY, BUTTON, PLAIN = "key", "button", "plain"

# Character -> (frame, label).
GLYPHS = {}
for i in range(26):
    GLYPHS[0xFF21 + i] = (KEY, chr(ord("A") + i))  # fullwidth letters: the letter keys
for i in range(10):
    GLYPHS[0xFF10 + i] = (KEY, str(i))  # fullwidth digits: the number keys
for i in range(12):
    GLYPHS[0x2460 + i] = (KEY, "F%d" % (i + 1))  # circled numbers: F1..F12
for code, label in {
    0x242E: "ENT", 0x242F: "ESC", 0x242D: "BS", 0x242B: "TAB", 0x243A: "SPC", 0x242C: "CAP",
    0x2430: "PRT", 0x2431: "SCR", 0x2432: "PAU", 0x2434: "INS", 0x2435: "HOM", 0x2436: "PGU",
    0x2437: "DEL", 0x2438: "END", 0x2439: "PGD", 0x2433: "NUM", 0x2429: "SHF",
    0x23F5: ">", 0x23F4: "<", 0x23F7: "v", 0x23F6: "^",
    0x2424: "<^v>",  # the arrow keys together: navigation with the keyboard
}.items():
    GLYPHS[code] = (KEY, label)
for code, label in {
    0x21A7: "A", 0x21A6: "B", 0x21A4: "X", 0x21A5: "Y", 0x21FA: "BK", 0x21F9: "G", 0x21FB: "ST",
    0x21BA: "LS", 0x21BB: "RS", 0x2198: "LB", 0x2199: "RB", 0x219F: "^", 0x21A1: "v", 0x219E: "<",
    0x21A0: ">", 0x21E7: "TP",
    0x21C0: "L>", 0x21BC: "L<", 0x21C2: "Lv", 0x21BE: "L^", 0x21C1: "R>", 0x21BD: "R<", 0x21C3: "Rv",
    0x21BF: "R^", 0x2196: "LT", 0x21DC: "LT-", 0x2197: "RT", 0x21DD: "RT-",
    0x21CE: "+",  # the d-pad or stick: navigation with a controller
}.items():
    GLYPHS[code] = (BUTTON, label)
for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789":
    GLYPHS[ord(c)] = (PLAIN, c)


def contour(pen, points, clockwise):
    """Draws a closed contour of (x, y, on_curve) points given counter-clockwise (y up); TrueType
    fills clockwise contours, so holes are drawn counter-clockwise."""
    if clockwise:
        points = [points[0]] + points[:0:-1]
    pen.moveTo((round(points[0][0]), round(points[0][1])))
    i = 1
    while i <= len(points):
        x, y, on = points[i % len(points)]
        if on:
            pen.lineTo((round(x), round(y)))
            i += 1
        else:
            nx, ny, _ = points[(i + 1) % len(points)]
            pen.qCurveTo((round(x), round(y)), (round(nx), round(ny)))
            i += 2
    pen.closePath()


def rectangle(pen, x0, y0, x1, y1, clockwise=True):
    contour(pen, [(x0, y0, True), (x1, y0, True), (x1, y1, True), (x0, y1, True)], clockwise)


def rounded(pen, x0, y0, x1, y1, radius, clockwise=True):
    r = radius
    contour(pen, [
        (x0 + r, y0, True), (x1 - r, y0, True), (x1, y0, False), (x1, y0 + r, True),
        (x1, y1 - r, True), (x1, y1, False), (x1 - r, y1, True),
        (x0 + r, y1, True), (x0, y1, False), (x0, y1 - r, True),
        (x0, y0 + r, True), (x0, y0, False),
    ], clockwise)


def circle(pen, cx, cy, r, clockwise=True):
    k = r / math.cos(math.pi / 8)
    points = []
    for a in range(8):
        points.append((cx + r * math.cos(a * math.pi / 4), cy + r * math.sin(a * math.pi / 4), True))
        points.append((cx + k * math.cos((a + 0.5) * math.pi / 4), cy + k * math.sin((a + 0.5) * math.pi / 4), False))
    contour(pen, points, clockwise)


def label(pen, text, cx, cy, width, height):
    columns = 6 * len(text) - 1
    size = min(width / columns, height / 7, 90)
    x = cx - columns * size / 2
    top = cy + 7 * size / 2
    for ch in text:
        for row, bits in enumerate(PIXELS[ch]):
            for column, bit in enumerate(bits):
                if bit == "1":
                    px = x + column * size
                    py = top - (row + 1) * size
                    rectangle(pen, round(px), round(py), round(px + size), round(py + size))
        x += 6 * size


def draw(frame, text):
    pen = TTGlyphPen(None)
    if frame == KEY:
        rounded(pen, 40, -120, 960, 800, 140)
        rounded(pen, 110, -50, 890, 730, 90, clockwise=False)
        label(pen, text, 500, 340, 660, 560)
    elif frame == BUTTON:
        circle(pen, 500, 340, 460)
        circle(pen, 500, 340, 390, clockwise=False)
        label(pen, text, 500, 340, 560, 420)
    else:
        label(pen, text, 300, 350, 500, 700)
    return pen.glyph()


def main():
    output = sys.argv[1]
    names = [".notdef", "space"]
    glyphs = {".notdef": TTGlyphPen(None).glyph(), "space": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (ADVANCE, 0), "space": (ADVANCE // 2, 0)}
    cmap = {0x20: "space"}
    for code, (frame, text) in sorted(GLYPHS.items()):
        name = "uni%04X" % code
        names.append(name)
        glyphs[name] = draw(frame, text)
        advance = 600 if frame == PLAIN else ADVANCE
        metrics[name] = (advance, 0)
        cmap[code] = name
    for name, glyph in glyphs.items():
        if hasattr(glyph, "recalcBounds"):
            glyph.recalcBounds(None)
    builder = FontBuilder(UNITS, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (adv, glyphs[name].xMin if hasattr(glyphs[name], "xMin") else 0)
                                    for name, (adv, _) in metrics.items()})
    builder.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    builder.setupNameTable({"familyName": "promptfont", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT, usWinDescent=DESCENT,
                     usWeightClass=400)
    builder.setupPost()
    builder.save(output)


if __name__ == "__main__":
    main()

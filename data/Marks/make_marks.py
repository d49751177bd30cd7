#!/usr/bin/env python3
"""Writes the target pattern files of "Marks/".

Mark06.txt .. Mark12.txt: the ZF target (two dark and two bright quarters
meeting at the centre) at the centre of an N x N window, turned by 45, 22.5,
67.5 and 0 degrees. Turned by 45 degrees it is the "hourglass" as it hangs:
its two boundaries run diagonally. Turned by 0 degrees it hangs square, one
boundary along the vertical. A turn of 90 degrees
is the same target in negative, which the correlation finds through its sign,
so the four cover every turn to within 11.25 degrees. Cells that a boundary crosses or
passes within half a cell of (judged on 16 samples per cell side) are -1 and
take no part in the comparison: a scanner writes one point per cell, so such
cells are dark or bright by chance, and a target seen a little turned, or
blurred in a plane image, differs from the pattern only there.

MarkBase.txt (N = 12): the ZF target at 45 degrees and the photogrammetric
target, a bright disc of diameter N / 2 on a dark ground, rim cells -1.

Bright is 255, dark 0; only relative values matter. Run it in this folder to
write the files again.
"""
import math

SAMPLES = 16
MARGIN = 0.5
BRIGHT, DARK, MIXED = 255, 0, -1


def cell_value(n, row, col, inside):
    seen = set()
    # The cell and a margin of MARGIN cells around it: a boundary that passes
    # that near leaves the cell out, so that a boundary turned or shifted a
    # little, or blurred by the plane image's smoothing, still correlates.
    steps = SAMPLES + 2 * int(MARGIN * SAMPLES)
    for i in range(steps):
        for j in range(steps):
            # x to the right, y upwards, the window's centre at the origin
            x = col - MARGIN + (j + 0.5) / SAMPLES - n / 2
            y = n / 2 - (row - MARGIN + (i + 0.5) / SAMPLES)
            seen.add(inside(x, y))
            if len(seen) > 1:
                return MIXED
    return BRIGHT if seen.pop() else DARK


def zf(angle_deg):
    a = math.radians(angle_deg)
    c, s = math.cos(a), math.sin(a)

    def inside(x, y):
        u, v = x * c + y * s, -x * s + y * c
        return (u >= 0) == (v >= 0)
    return inside


def disc(radius):
    return lambda x, y: x * x + y * y <= radius * radius


def write(name, n, patterns, note):
    lines = [f"{n}\t{note}"]
    for label, inside in patterns:
        for row in range(n):
            lines.append(" ".join(f"{cell_value(n, row, col, inside):4d}" for col in range(n)))
        lines.append(f"-- {label}")
    with open(name, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


for n in (6, 8, 10, 12):
    turns = (45, 22.5, 67.5, 0)
    write(f"Mark{n:02d}.txt", n, [(f"ZF target turned {t} degrees", zf(t)) for t in turns],
          "ZF target, side in cells; turned 45, 22.5, 67.5, 0 degrees")
write("MarkBase.txt", 12, [("ZF target turned 45 degrees", zf(45)), ("photogrammetric disc", disc(3))],
      "base patterns: ZF target, photogrammetric disc")

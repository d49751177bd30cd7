"""The peer half of ortho_tools.sh: reads the raster the benchmark wrote and
its own timings, times the peers on the same raster and prints both."""
import json
import os
import subprocess
import sys
import time

import cv2
import numpy as np
from osgeo import gdal
from scipy import ndimage

SIDE = 5000
work = sys.argv[1]


def load(name):
    return np.fromfile(os.path.join(work, name), dtype="<u4").reshape(SIDE, SIDE)


colour = load("colour.u32")
depth = load("depth.u32")
filled = colour != 0
# Ours: the wall-clock time of the best repetition (ms), since our tools run
# on several threads; the peers are timed by wall clock too, each best of its
# runs, so a busy machine slows both sides alike.
ours = {}
with open(os.path.join(work, "ours.json")) as f:
    for b in json.load(f)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        key = b["name"].split("/iterations")[0]
        ours[key] = min(ours.get(key, float("inf")), b["real_time"])


def best(fn, runs=2, clock=time.perf_counter):
    t = []
    for _ in range(runs):
        s = clock()
        fn()
        t.append(clock() - s)
    return min(t) * 1000


# ---- interpolation against gdal_fillnodata ----
grey = np.where(filled, colour & 0xFF, 0).astype(np.uint8)
tif = os.path.join(work, "grey.tif")
drv = gdal.GetDriverByName("GTiff")
ds = drv.Create(tif, SIDE, SIDE, 1, gdal.GDT_Byte)
ds.SetGeoTransform((500000.0, 0.01, 0, 6000000.0, 0, -0.01))
ds.GetRasterBand(1).WriteArray(grey)
ds.GetRasterBand(1).SetNoDataValue(0)
ds = None
print(f"\n{SIDE} x {SIDE} cells, {100 * (1 - filled.mean()):.1f} % empty\n")
print("Interpolation, one pass (ms)")
print(f"{'c':>4} {'ours':>9} {'gdal_fillnodata.py':>20} {'FillNodata in memory':>22} {'ratio':>7}")
print("       (wall-clock time; the command line's with its file reading and writing)")
mem = gdal.GetDriverByName("MEM")
for c in (1, 5, 10, 50):
    out = os.path.join(work, f"fill{c}.tif")

    def cli():
        subprocess.run(["/usr/bin/python3", "/usr/bin/gdal_fillnodata.py", "-q", "-md", str(c), "-si", "0",
                        "-b", "1", tif, out], check=True)
        os.remove(out)

    def inmem():
        d = mem.Create("", SIDE, SIDE, 1, gdal.GDT_Byte)
        band = d.GetRasterBand(1)
        band.WriteArray(grey)
        band.SetNoDataValue(0)
        gdal.FillNodata(band, None, maxSearchDist=c, smoothingIterations=0)

    # The command line runs in a process of its own: wall-clock time.
    t_cli = best(cli, 2)
    t_mem = best(inmem, 3)
    o = ours[f"BM_Interpolation/{c}/10"]
    print(f"{c:>4} {o:>9.0f} {t_cli:>20.0f} {t_mem:>22.0f} {t_mem / o:>6.1f}x")
print("  ours: colour bytes, tag and depth; the peer: one byte band.")

# ---- blur against normalised filters ----
planes = [filled.astype(np.float64)]
for k in range(3):
    planes.append(np.where(filled, (colour >> (8 * k)) & 0xFF, 0).astype(np.float64))
planes.append(np.where(filled, depth, 0).astype(np.float64))


def normalised(filt):
    sums = [filt(p) for p in planes]
    w = np.where(sums[0] > 0, sums[0], 1.0)
    return [s / w for s in sums[1:]]


def cv_gauss(c, sigma):
    k = 2 * (c + 1) + 1
    return lambda p: cv2.GaussianBlur(p, (k, k), sigma, sigmaY=sigma, borderType=cv2.BORDER_REPLICATE)


def cv_box(c):
    k = 2 * (c + 1) + 1
    return lambda p: cv2.boxFilter(p, -1, (k, k), normalize=False, borderType=cv2.BORDER_REPLICATE)


def sp_gauss(c, sigma):
    return lambda p: ndimage.gaussian_filter(p, sigma, mode="nearest", truncate=(c + 1) / sigma)


def sp_box(c):
    return lambda p: ndimage.uniform_filter(p, 2 * (c + 1) + 1, mode="nearest")


# Our blur of c = 5, sigma 3.5 against OpenCV's in doubles, rounded the same way.
ref = normalised(cv_gauss(5, 3.5))
blur_c = load("blur_colour.u32")
blur_z = load("blur_depth.u32")
diff = 0
for k in range(3):
    mine = (blur_c >> (8 * k)) & 0xFF
    theirs = np.clip(np.rint(ref[k]), 0, 255)
    diff += int(np.count_nonzero((mine != theirs) & filled))
diffz = int(np.count_nonzero((blur_z != np.rint(ref[3])) & filled))
print(f"\nBlur c = 5, sigma 3.5 against OpenCV's normalised Gaussian: {diff} colour bytes and {diffz} depths "
      f"of {int(filled.sum())} filled cells differ")

threads = cv2.getNumThreads()
print("\nBlur, colour and depth, 5 planes (ms)")
print(f"{'kernel':>9} {'c':>3} {'ours':>7} {'OpenCV':>8} {'OpenCV 1 thread':>16} {'scipy':>8} {'ratio':>7}")
for kind in ("Gaussian", "mean"):
    for c in (2, 5, 10, 50):
        if kind == "Gaussian":
            fa, fb, key = cv_gauss(c, 3.5), sp_gauss(c, 3.5), f"BM_Blur/{c}/10/0"
        else:
            fa, fb, key = cv_box(c), sp_box(c), f"BM_Blur/{c}/10/1"
        cv2.setNumThreads(threads)
        t_cv = best(lambda: normalised(fa), 2)
        cv2.setNumThreads(1)
        t_cv1 = best(lambda: normalised(fa))
        t_sp = best(lambda: normalised(fb), 1)
        o = ours[key]
        print(f"{kind:>9} {c:>3} {o:>7.0f} {t_cv:>8.0f} {t_cv1:>16.0f} {t_sp:>8.0f} {min(t_cv, t_cv1, t_sp) / o:>6.1f}x")
cv2.setNumThreads(threads)
print(f"  sigma 3.5; OpenCV with {threads} threads and with 1; ratio: the fastest peer over ours (all")
print(f"  wall-clock; ours on {os.environ.get('CVX_TOOL_THREADS', 'the usable cores, at most 8,')} threads).")
print("  ours: mask, empty cells left out, rounding, tags kept, the ortho changed in place; the peers: only")
print("  the filter and the division, on planes already split into doubles.")

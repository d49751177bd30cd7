#!/usr/bin/env bash
# Times our interpolation and blur against other programs on the same 25-
# million-cell raster, side by side in one run (by hand, never in CI):
#   bash scripts/bench-peers && CVX_JOBS=2 bash scripts/build all
#   [CVX_TOOL_THREADS=N] bash bench/peers/ortho_tools.sh [build dir]
# Interpolation against gdal_fillnodata.py on the raster written as GeoTIFF;
# blur against a normalised Gaussian and box filter in OpenCV and scipy.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="${1:-$HERE/../../build}"
BENCH="$BUILD/bench/bench_OrthoToolsBench"
[ -x "$BENCH" ] || { echo "build the benchmarks first: $BENCH is missing" >&2; exit 2; }
WORK="$(mktemp -d "${TMPDIR:-/tmp}/ortho_peers.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
"$BENCH" --dump="$WORK"
# CVX_TOOL_THREADS=N runs our tools on N threads (default: the usable cores, at most 8).
"$BENCH" ${CVX_TOOL_THREADS:+--threads=$CVX_TOOL_THREADS} --benchmark_filter='BM_Interpolation/(1|5|10|50)/10/|BM_Blur/(2|5|10|50)/10/(0|1)/' \
  --benchmark_repetitions=3 --benchmark_format=json --benchmark_out="$WORK/ours.json" --benchmark_out_format=json >/dev/null
# The system's Python: the peers' modules are Debian packages.
/usr/bin/python3 "$HERE/ortho_tools.py" "$WORK"

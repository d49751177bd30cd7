#!/usr/bin/env bash
# Create Sections and the volume of bench_SectionsTerrainBench in an earlier
# build beside this tree's, on the same catalogs, one after the other in one
# run (by hand, never in CI):
#   bash bench/sections_before.sh [commit] [filter]
# commit: the earlier build (default 736e57c, the last one whose sections
# were cut without the coverage unit); filter: the benchmarks' filter
# (default: the table's scenes and steps). Prints a table of both.
# The earlier tree is checked out as a detached worktree with its own build
# folder under CVX_BEFORE_DIR (default $TMPDIR/cvx_sections_before), kept
# for the next run (remove it with "git worktree remove --force"); this tree's
# benchmark source is built in it. This tree builds into BUILD_DIR (default
# build/, made by scripts/build). CVX_JOBS: build jobs (default 3).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
COMMIT="$(git -C "$ROOT" rev-parse --short "${1:-736e57c}")"
# The dense scenes at the default step 0.1 and at 1; the sparse ones at 5, 1
# and 0.5. Their default step can take minutes:
# 'BM_CreateSections/[23]/(2000|1000)/' times it at 0.2 and 0.1.
FILTER="${2:-BM_(CreateSections|Volume)/([01]/(10000|1000)|[234]/(50000|10000|5000))/}"
BUILD="${BUILD_DIR:-$ROOT/build}"
[ -f "$BUILD/build.ninja" ] || { echo "configure this tree first: bash scripts/build all" >&2; exit 2; }
BUILD="$(cd "$BUILD" && pwd)"
BEFORE="${CVX_BEFORE_DIR:-${TMPDIR:-/tmp}/cvx_sections_before}/$COMMIT"
JOBS="${CVX_JOBS:-3}"
BENCH=bench/SectionsTerrainBench.cpp
TARGET=bench_SectionsTerrainBench

if [ ! -e "$BEFORE/src/.git" ]; then
  mkdir -p "$BEFORE"
  # A checkout whose folder the system's clean-up took is still registered.
  git -C "$ROOT" worktree prune
  git -C "$ROOT" worktree add --detach "$BEFORE/src" "$COMMIT" >/dev/null
fi
# The benchmark's own source and the counter of held memory it compiles
# in, rewritten only when they changed, so the earlier build is not redone
# for nothing.
for f in "$BENCH" tests/points/HeldMemory.h tests/points/HeldMemory.cpp; do
  cmp -s "$ROOT/$f" "$BEFORE/src/$f" || cp "$ROOT/$f" "$BEFORE/src/$f"
done
if [ ! -f "$BEFORE/build/build.ninja" ]; then
  (cd "$BEFORE/src" && CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 \
    cmake -S . -B "$BEFORE/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null)
fi
(cd "$BEFORE/src" && CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 cmake --build "$BEFORE/build" -j "$JOBS" --target "$TARGET")
(cd "$ROOT" && CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 cmake --build "$BUILD" -j "$JOBS" --target "$TARGET")

OUT="$BEFORE/results"
mkdir -p "$OUT"
rm -f "$OUT"/before*.json "$OUT"/now*.json
# Both builds in turn, CVX_REPS times (default 3): the table takes each
# one's fastest run, so a busy moment of the machine weighs on neither.
REPS="${CVX_REPS:-3}"
for rep in $(seq 1 "$REPS"); do
  for side in before now; do
    bin="$BUILD/bench/$TARGET"
    [ "$side" = before ] && bin="$BEFORE/build/bench/$TARGET"
    echo "== $side ($rep of $REPS): $bin"
    "$bin" --benchmark_filter="$FILTER" --benchmark_out="$OUT/$side.$rep.json" --benchmark_out_format=json
  done
done

/usr/bin/python3 - "$OUT" "$COMMIT" "$(git -C "$ROOT" rev-parse --short HEAD)" <<'PY'
import glob
import json
import os
import sys

out, before, now = sys.argv[1:4]


def load(side):
    # Each benchmark's fastest run of all, with the most memory any run took.
    rows, most = {}, {}
    for file in sorted(glob.glob(os.path.join(out, side + ".*.json"))):
        with open(file) as f:
            for b in json.load(f)["benchmarks"]:
                name, scene, step = b["run_name"].split("/")[:3]
                key = (name, int(scene), int(step))
                if key not in rows or b.get("real_time", 0) < rows[key].get("real_time", 0):
                    rows[key] = b
                for field in ("heldMB", "peakMB"):
                    if field in b:
                        most[key, field] = max(most.get((key, field), b[field]), b[field])
    for (key, field), v in most.items():
        rows[key] = dict(rows[key], **{field: v})
    return rows


old, new = load("before"), load("now")
# Scene by scene, from the coarsest step to the finest.
keys = {k[1:] for k in list(old) + list(new) if k[0] == "BM_CreateSections"}
keys = sorted(keys, key=lambda k: (k[0], -k[1]))


def get(rows, name, key, field, scale=1.0):
    b = rows.get((name,) + key)
    if b is None or b.get("error_occurred"):
        return None
    return b[field] * scale if field in b else None


def num(v, fmt):
    return "-" if v is None else format(v, fmt)


print(f"\nbefore = {before}, now = {now} (this tree), the fastest of each one's runs (held and resident: the most of any run). Create: both families,"
      " wall-clock ms (CPU);"
      " volume: ms; held: the most the run holds at once from the allocator and in its own anonymous"
      " mappings, counted at every call, MB; resident: growth of resident memory over the run, MB (the"
      " allocator's kept chunks and untouched pages make it vary from run to run); plan: the dialog's"
      " plan, MB; plan/held: each build's;"
      " long/cross: each family's volume against the known one, %.\n")
head = ("scene", "step m", "create before", "create now", "now/before", "volume before", "volume now",
        "held before", "held now", "resident before", "resident now", "plan before", "plan now",
        "plan/held before", "plan/held now", "long/cross before", "long/cross now")
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for key in keys:
    label = (new.get(("BM_CreateSections",) + key) or old.get(("BM_CreateSections",) + key))["label"]
    c = [get(r, "BM_CreateSections", key, "real_time") for r in (old, new)]
    cpu = [get(r, "BM_CreateSections", key, "cpu_time") for r in (old, new)]
    v = [get(r, "BM_Volume", key, "real_time") for r in (old, new)]
    ratio = c[1] / c[0] if None not in c and c[0] > 0 else None

    def pct(rows):
        lo, cr = get(rows, "BM_CreateSections", key, "long%"), get(rows, "BM_CreateSections", key, "cross%")
        return "-" if lo is None else f"{lo:+.2f} / {cr:+.2f}"

    cells = [label, f"{key[1] / 10000:g}"] + [f"{num(w, '.1f')} ({num(u, '.1f')})" for w, u in zip(c, cpu)]
    cells += [num(ratio, ".2f"),
             num(v[0], ".1f"), num(v[1], ".1f")]
    for field in ("heldMB", "peakMB", "planMB"):
        cells += [num(get(r, "BM_CreateSections", key, field), ".2f") for r in (old, new)]
    for r in (old, new):
        pk, pl = get(r, "BM_CreateSections", key, "heldMB"), get(r, "BM_CreateSections", key, "planMB")
        cells += [num(pl / pk if None not in (pk, pl) and pk > 0 else None, ".2f")]
    cells += [pct(old), pct(new)]
    print("| " + " | ".join(cells) + " |")
PY

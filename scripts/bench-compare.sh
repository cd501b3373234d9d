#!/usr/bin/env bash
# Compares the benchmarks of this tree with those of another revision, both built as the player's
# build is (Release), run alternately on one pinned core.
#
# usage: scripts/bench-compare.sh REV [bench_name ...]   (default: bench_interp bench_gx bench_raster bench_ppu)
#
# REV's files are exported into build/bench-compare/<commit>/ and built there; this tree is built in
# build/bench-compare/current. Both keep their build folders, so a second comparison only rebuilds what
# changed. Each round runs every program of both trees once, the order swapped every round. The figure
# of a benchmark is its CPU time per iteration, or its wall time where it measures real time. Printed
# per benchmark: the median time of each tree, the speed of this tree against REV (REV's median time /
# this tree's; above 1 is faster), and the median and range of the per-round ratios.
#
# Environment: TD_BENCH_CORE (core to pin to; default the last one), TD_BENCH_ROUNDS (default 7),
# TD_BENCH_MIN_TIME (seconds per benchmark and run; default 0.2), TD_BENCH_FILTER (a Google Benchmark
# filter; default all), TD_BENCH_JOBS (build jobs; default all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -lt 1 ]; then
  sed -n 's/^# usage: //p' "$0" >&2
  exit 2
fi
rev=$1
shift
benches=("$@")
[ ${#benches[@]} -eq 0 ] && benches=(bench_interp bench_gx bench_raster bench_ppu)

commit=$(git rev-parse --verify "$rev^{commit}")
source scripts/build-env.sh
core=${TD_BENCH_CORE:-$(($(nproc) - 1))}
rounds=${TD_BENCH_ROUNDS:-7}
min_time=${TD_BENCH_MIN_TIME:-0.2}
filter=${TD_BENCH_FILTER:-.}
build_jobs=${TD_BENCH_JOBS:-$jobs}

work=$root/build/bench-compare
rev_src=$work/$commit/src
if [ ! -f "$rev_src/CMakeLists.txt" ]; then
  rm -rf "$work/$commit"
  mkdir -p "$rev_src"
  git archive "$commit" | tar -x -C "$rev_src"
fi
# The benchmarks find reference data beside their source tree, as this tree's do.
if [ -d "$root/../shared" ] && [ ! -e "$work/$commit/shared" ]; then
  ln -s "$root/../shared" "$work/$commit/shared"
fi

# Builds the named benchmark programs of the tree in $1 into $2. The benchmarks share the tests'
# fixture builders, so the tests are configured too, but only the benchmark programs are built.
build() {
  local src=$1 out=$2
  echo "== building $(basename "$(dirname "$out")")/$(basename "$out") (Release)" >&2
  (
    export CCACHE_BASEDIR=$src
    cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTD_TESTS=ON -DTD_BENCH=ON \
      "${launcher[@]}" >"$out.configure.log" 2>&1 || { cat "$out.configure.log" >&2; exit 1; }
    cmake --build "$out" -j "$build_jobs" --target "${benches[@]}" >"$out.build.log" 2>&1 ||
      { tail -40 "$out.build.log" >&2; exit 1; }
  )
}
mkdir -p "$work/$commit"
build "$rev_src" "$work/$commit/build"
build "$root" "$work/current"

results=$work/results.csv
: >"$results"
# One run of one program: "tree,round,benchmark,time per iteration,unit" rows; the time is the CPU time
# of the benchmark's thread, or the wall time where the benchmark asks for it (its workers' time counts).
run() {
  local tree=$1 program=$2 round=$3
  taskset -c "$core" "$program" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, -v tree="$tree" -v round="$round" \
      'NR > 1 && $9 == "" { gsub(/"/, "", $1); print tree "," round "," $1 "," ($1 ~ /\/real_time$/ ? $3 : $4) "," $5 }' >>"$results"
}
echo "== $rounds rounds on core $core: $(git rev-parse --short "$commit") against this tree" >&2
for ((r = 1; r <= rounds; r++)); do
  for b in "${benches[@]}"; do
    if ((r % 2)); then
      run rev "$work/$commit/build/bench/$b" "$r"
      run cur "$work/current/bench/$b" "$r"
    else
      run cur "$work/current/bench/$b" "$r"
      run rev "$work/$commit/build/bench/$b" "$r"
    fi
  done
  echo "   round $r of $rounds done" >&2
done

# Per benchmark: each tree's median time, the ratio of the medians and the median and range of the
# per-round ratios (REV's time / this tree's: above 1 is faster).
awk -F, -v rev="$(git rev-parse --short "$commit")" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  !($3 in seen) { seen[$3] = 1; order[++count] = $3 }
  { times[$1, $3] = times[$1, $3] " " $4; at[$1, $3, $2] = $4; unit[$3] = $5; if ($2 > last) last = $2 }
  END {
    printf "%-40s %12s %12s %4s %7s %7s %15s\n", "benchmark", rev, "this tree", "", "speed", "rounds", "round range"
    for (k = 1; k <= count; k++) {
      name = order[k]
      if (times["rev", name] == "" || times["cur", name] == "") { printf "%-40s only in one tree\n", name; continue }
      ratios = ""; lo = ""; hi = ""
      for (r = 1; r <= last; r++) {
        if (!((("rev", name, r) in at) && (("cur", name, r) in at))) continue
        q = at["rev", name, r] / at["cur", name, r]
        ratios = ratios " " q
        if (lo == "" || q < lo) lo = q
        if (hi == "" || q > hi) hi = q
      }
      mr = median(times["rev", name]); mc = median(times["cur", name])
      printf "%-40s %12.4g %12.4g %4s %7.3f %7.3f %7.3f..%-7.3f\n", name, mr, mc, unit[name], mr / mc, median(ratios), lo, hi
    }
  }' "$results"

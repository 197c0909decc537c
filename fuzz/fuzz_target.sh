#!/usr/bin/env bash
# One fuzz target as a test (fuzz/CMakeLists.txt registers both modes).
#   fuzz_target.sh replay <binary> <seed folder>
#       every seed once: a regression test of what was found before
#   fuzz_target.sh run <binary> <seed folder> <work folder>
#       fuzzes for PK_FUZZ_SECONDS (default 5) from the seeds and what earlier
#       runs found (kept in <work folder>/corpus, never in the tree); a crash
#       or a broken invariant leaves its input in <work folder>/artifacts/.
#       PK_FUZZ_SEED fixes libFuzzer's seed, so a short run of the test suite
#       explores the same inputs each time; without it every run is new.
set -euo pipefail
mode=$1 binary=$2 seeds=$3
case $mode in
  replay)
    shopt -s nullglob
    files=("$seeds"/*)
    if ((${#files[@]} == 0)); then
      echo "fuzz_target: no seeds in $seeds" >&2
      exit 1
    fi
    exec "$binary" "${files[@]}"
    ;;
  run)
    work=$4
    mkdir -p "$work/corpus" "$work/artifacts"
    exec "$binary" -max_total_time="${PK_FUZZ_SECONDS:-5}" -timeout=10 -rss_limit_mb=2048 \
      ${PK_FUZZ_SEED:+-seed="$PK_FUZZ_SEED"} -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
    ;;
  *)
    echo "usage: fuzz_target.sh replay|run <binary> <seed folder> [work folder]" >&2
    exit 2
    ;;
esac

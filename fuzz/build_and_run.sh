#!/usr/bin/env bash
# Builds the detection fuzzer with clang++ (libFuzzer, ASan, UBSan), writes a
# seed corpus of packages from the library, and fuzzes for a number of seconds.
# FUZZ_TARGET=fuzz_read runs the reader's fuzzer on the same seeds instead.
#
#   fuzz/build_and_run.sh [seconds=60] [extra libFuzzer flags...]
#
# The CMake build and the seeds go to build-fuzz/ (or $FUZZ_WORK); the growing
# corpus is kept in fuzz/corpus/ between runs, crashing inputs land in
# fuzz/artifacts/.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
SECONDS_TO_RUN="${1:-60}"
shift || true
CXX="${CXX:-clang++}"
JOBS="${JOBS:-2}"
TARGET="${FUZZ_TARGET:-fuzz_detect}"

# The project's own build with OVELUND_3MF_FUZZ: the library instrumented for
# coverage and the sanitizers, the fuzz target and the seed writer.
WORK="${FUZZ_WORK:-$ROOT/build-fuzz}"
cmake -S "$ROOT" -B "$WORK" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVELUND_3MF_FUZZ=ON -DOVELUND_3MF_BUILD_TESTS=OFF -DOVELUND_3MF_BUILD_BENCH=OFF \
  -DOVELUND_3MF_BUILD_CLI=OFF -DOVELUND_3MF_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$WORK" -j"$JOBS" --target "$TARGET" make_seeds
FUZZ_BIN="$WORK/fuzz"

CORPUS="$HERE/corpus"
[ "$TARGET" = fuzz_detect ] || CORPUS="$HERE/corpus_${TARGET#fuzz_}"
mkdir -p "$CORPUS" "$HERE/artifacts"
SEEDS="$WORK/seeds"
rm -rf "$SEEDS"
"$FUZZ_BIN/make_seeds" "$SEEDS"

"$FUZZ_BIN/$TARGET" "$CORPUS" "$SEEDS" \
  -dict="$HERE/detect.dict" \
  -max_total_time="$SECONDS_TO_RUN" \
  -max_len=262144 \
  -rss_limit_mb=2048 \
  -artifact_prefix="$HERE/artifacts/" \
  -print_final_stats=1 \
  "$@"

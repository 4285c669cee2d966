#!/usr/bin/env bash
# Builds the detection fuzzer with clang++ (libFuzzer, ASan, UBSan), writes a
# seed corpus of packages from the library, and fuzzes for a number of seconds.
#
#   fuzz/build_and_run.sh [seconds=60] [extra libFuzzer flags...]
#
# Objects, binaries and seeds go to build-fuzz/ (or $FUZZ_WORK); the growing
# corpus is kept in fuzz/corpus/ between runs, crashing inputs land in
# fuzz/artifacts/.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
SECONDS_TO_RUN="${1:-60}"
shift || true
CXX="${CXX:-clang++}"
JOBS="${JOBS:-2}"

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXXFLAGS="-std=c++20 -O1 -g -fopenmp -I$ROOT/include -I$ROOT/src $SANITIZE"

# Library sources are instrumented for coverage but linked without the fuzzer
# main, so the seed writer can use the same objects.
WORK="${FUZZ_WORK:-$ROOT/build-fuzz}"
OBJ="$WORK/obj"
mkdir -p "$OBJ"
objects=()
for src in "$ROOT"/src/*/*.cpp; do
  rel="${src#"$ROOT"/src/}"
  obj="$OBJ/${rel//\//_}.o"
  objects+=("$obj")
  if [[ ! -f "$obj" || "$src" -nt "$obj" || -n "$(find "$ROOT/src" "$ROOT/include" -name '*.hpp' -newer "$obj" -print -quit)" ]]; then
    echo "$CXX $CXXFLAGS -fsanitize=fuzzer-no-link -c $rel"
    # shellcheck disable=SC2086
    $CXX $CXXFLAGS -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
    while (( $(jobs -r | wc -l) >= JOBS )); do wait -n; done
  fi
done
wait

# shellcheck disable=SC2086
$CXX $CXXFLAGS -fsanitize=fuzzer "$HERE/fuzz_detect.cpp" "${objects[@]}" -lisal -lz -o "$WORK/fuzz_detect"
# shellcheck disable=SC2086
$CXX $CXXFLAGS -I"$ROOT/tests" "$HERE/make_seeds.cpp" "${objects[@]}" -lisal -lz -o "$WORK/make_seeds"

mkdir -p "$HERE/corpus" "$HERE/artifacts"
SEEDS="$WORK/seeds"
rm -rf "$SEEDS"
"$WORK/make_seeds" "$SEEDS"

"$WORK/fuzz_detect" "$HERE/corpus" "$SEEDS" \
  -dict="$HERE/detect.dict" \
  -max_total_time="$SECONDS_TO_RUN" \
  -max_len=262144 \
  -rss_limit_mb=2048 \
  -artifact_prefix="$HERE/artifacts/" \
  -print_final_stats=1 \
  "$@"

#!/usr/bin/env bash
# Runs every test: C++ (warnings as errors), C++ again under ASan+UBSan, Python, fuzz smoke.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
# The script-driven C++ tests run under the repository's Python environment.
source scripts/python_env.sh

run_cpp_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DOVELUND_3MF_WERROR=ON -DPython3_EXECUTABLE="$VENV_PYTHON" "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
}

echo "== C++ tests (Release, -Werror)"
run_cpp_suite build/test-release -DCMAKE_BUILD_TYPE=Release

echo "== C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_cpp_suite build/test-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVELUND_3MF_SANITIZE=ON \
  -DOVELUND_3MF_BUILD_BENCH=OFF

if [[ -f scripts/test_python.sh ]]; then
  echo "== Python tests"
  bash scripts/test_python.sh
fi

if [[ -f fuzz/build_and_run.sh ]]; then
  echo "== Fuzz smoke run"
  bash fuzz/build_and_run.sh "${FUZZ_SECONDS:-60}"
  FUZZ_TARGET=fuzz_read bash fuzz/build_and_run.sh "${FUZZ_SECONDS:-60}"
fi

#!/usr/bin/env bash
# Builds the ovelund-3mf tool, converts a generated sample mesh into
# out/example.3mf with a watermark, and reads the watermark back.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}

echo "== Building the tool (build/demo)"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DOVELUND_3MF_BUILD_TESTS=OFF \
  -DOVELUND_3MF_BUILD_BENCH=OFF -DOVELUND_3MF_BUILD_CLI=ON >/dev/null
cmake --build build/demo -j"$JOBS" --target ovelund_3mf_cli
tool=build/demo/cli/ovelund-3mf

mkdir -p out
echo "== Generating a sample mesh: out/example.stl (a torus, binary STL)"
"$tool" example-mesh out/example.stl

# The key lives in a file, never on the command line. This one is for the demo only.
key=out/example.key
printf 'demo key: use a secret of your own' >"$key"

echo "== Converting it into out/example.3mf with a watermark"
"$tool" convert out/example.stl out/example.3mf --name "Example torus" \
  --payload "ovelund-3mf demo" --key-file "$key"

echo "== Reading the watermark back"
"$tool" detect out/example.3mf --key-file "$key"

echo "The package is at $(pwd)/out/example.3mf"

#!/usr/bin/env bash
# A new user's first run: `pip install .` (no extras) into a fresh virtual
# environment, then write a NumPy mesh with ovelund_3mf.write and detect its
# watermark from the file's path, and run the tool installed with the package.
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
python3 -m venv "$fresh/venv"
start=$(date +%s)
"$fresh/venv/bin/python" -m pip install -q --disable-pip-version-check .
echo "pip install . took $(( $(date +%s) - start )) s"
cd "$fresh"
"$fresh/venv/bin/python" - <<'PY'
import numpy as np
import ovelund_3mf

x, y = np.meshgrid(np.arange(40, dtype=np.float32), np.arange(40, dtype=np.float32))
vertices = np.stack([x, y, np.sin(x / 3) * np.cos(y / 3)], axis=-1).reshape(-1, 3)
i = np.arange(1600).reshape(40, 40)
a, b, c, d = i[:-1, :-1].ravel(), i[:-1, 1:].ravel(), i[1:, :-1].ravel(), i[1:, 1:].ravel()
faces = np.concatenate([np.stack([a, b, c], 1), np.stack([b, d, c], 1)])
config = ovelund_3mf.WatermarkConfig(b"first run", b"key")
fit = ovelund_3mf.write("first.3mf", (vertices, faces), watermark=config)
assert fit.embedded, fit
result = ovelund_3mf.detect_watermark("first.3mf", b"key")
assert result.payload == b"first run", result
print("new user's path:", ovelund_3mf.__version__, result)
PY
printf key > key
"$fresh/venv/bin/python" -m ovelund_3mf detect first.3mf --key-file key | grep -qx "payload text: first run"
echo "new user's path: python -m ovelund_3mf detect found the payload"

#!/usr/bin/env bash
# Installs the Python package into the current Python and runs its test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
"$PYTHON" -m pip install -q --disable-pip-version-check ".[test]"
"$PYTHON" -m pytest tests/python -q

#!/usr/bin/env bash
# Installs the Python package with its test dependencies into the repository's
# virtual environment (.venv/, made when missing) and runs its test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python_env.sh
"$VENV_PYTHON" -m pip install -q --disable-pip-version-check ".[test]"
"$VENV_PYTHON" -m pytest tests/python -q

echo "== New user's path (fresh virtual environment, no extras)"
bash scripts/test_new_user.sh

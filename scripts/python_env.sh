# shellcheck shell=bash
# The project's Python environment, sourced by the scripts that run Python.
#
# Python packages go into a virtual environment in .venv/ of the repository,
# never into the system interpreter (Debian refuses that, PEP 668). It is made
# from $PYTHON, or else from the first python3 on PATH: Debian's own on a stock
# machine, or whichever interpreter a developer has put first (pyenv, conda).
# An existing environment is reused as long as its interpreter still runs.
#
# After sourcing, VENV_PYTHON is the environment's interpreter and the
# environment is active (first on PATH), so child processes find it too.

OVELUND_3MF_ROOT=${OVELUND_3MF_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
VENV_DIR=${VENV_DIR:-$OVELUND_3MF_ROOT/.venv}
VENV_PYTHON=$VENV_DIR/bin/python

if ! "$VENV_PYTHON" -c 'import sys' >/dev/null 2>&1; then
  base_python=${PYTHON:-python3}
  echo "== Making the Python environment $VENV_DIR (from $(command -v "$base_python" || echo "$base_python"))"
  rm -rf "$VENV_DIR"
  if ! "$base_python" -m venv "$VENV_DIR"; then
    rm -rf "$VENV_DIR"
    echo "error: $base_python cannot make a virtual environment; run scripts/setup.sh" \
      "(it installs python3-venv) or set PYTHON to another interpreter" >&2
    exit 1
  fi
fi

export VIRTUAL_ENV=$VENV_DIR
export PATH=$VENV_DIR/bin:$PATH
unset PYTHONHOME

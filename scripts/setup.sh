#!/usr/bin/env bash
# Installs everything the project needs to build, test and run on a fresh Debian
# machine: Debian packages with apt, Python packages into the repository's
# virtual environment .venv/ (see python_env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libgtest-dev libisal-dev libpng-dev
  clang libclang-rt-14-dev
  unzip libxml2-utils
  python3 python3-venv python3-dev
  # An independent slicer the tests pass packages through (headless); never
  # linked, only run.
  prusa-slicer
)
# Build tools of the extension, and the test dependencies of pyproject.toml's
# "test" extra, so the environment is ready for the tests and for a build of
# the module with CMake.
# lxml, networkx: trimesh writes 3MF through them (a source package of the
# marking tests). meshlib: an independent reader of 3MF colours.
PIP_PACKAGES=("nanobind>=3.0,<4" "scikit-build-core>=0.10" numpy pytest "lib3mf==2.5.0" trimesh lxml networkx mypy meshlib)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

source scripts/python_env.sh
"$VENV_PYTHON" -m pip install -q --disable-pip-version-check "${PIP_PACKAGES[@]}"

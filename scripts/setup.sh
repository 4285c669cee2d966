#!/usr/bin/env bash
# Installs everything the project needs to build, test and run on a fresh Debian machine.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libgtest-dev libisal-dev
  clang libclang-rt-14-dev
  unzip libxml2-utils
)
PIP_PACKAGES=(numpy pytest "nanobind>=3.0,<4" "scikit-build-core>=0.10" "lib3mf==2.5.0")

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

PYTHON=${PYTHON:-python3}
"$PYTHON" -m pip install -q --disable-pip-version-check "${PIP_PACKAGES[@]}"

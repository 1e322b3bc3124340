#!/usr/bin/env bash
# Installs what is missing, builds Drelvan optimised and makes its Debian package
# build/package/drelvan_<version>_<architecture>.deb (install it with apt-get install ./<file>).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package

cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)"
# One package in the folder, so that the install command's pattern names only this one.
rm -f build/package/drelvan_*.deb
cpack --config build/package/CPackConfig.cmake -B build/package
ls build/package/drelvan_*.deb

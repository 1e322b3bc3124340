#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite twice:
# a normal build, then one with AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test

jobs=$(nproc)
for preset in dev asan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" -DDRELVAN_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs"
done

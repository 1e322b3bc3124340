#!/usr/bin/env bash
# Installs what is missing, builds Drelvan and starts it; arguments go to the program
# (for example --demo for a demo mailbox on an isolated profile, or -NUC).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelvan -j "$(nproc)"
exec build/dev/app/drelvan "$@"

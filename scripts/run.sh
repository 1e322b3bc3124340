#!/usr/bin/env bash
# Installs what is missing, builds Drelvan and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
# Until the application window exists, this shows the message inspection tool at work.
exec build/dev/tools/drelvan-msg --text tools/samples/welcome.eml

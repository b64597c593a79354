#!/usr/bin/env bash
# Installs what is missing, then builds the native tools and tests and the Windows programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"

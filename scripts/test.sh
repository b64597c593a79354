#!/usr/bin/env bash
# Builds everything and runs every test (native unit tests and the tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build -j2 --output-on-failure "$@"

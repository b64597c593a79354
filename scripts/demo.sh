#!/usr/bin/env bash
# Builds the Updater and the packer, packs the demonstration package and runs the Updater on it
# under Wine: on your display, or on a private Xvfb (add --headless to force it) with screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec python3 scripts/demo.py "$@"

#!/usr/bin/env bash
# Measures the Updater's main job under Wine against the raw-inflate limit and a peer installer
# (scripts/bench.py): installs what is missing, the peer's packer (Debian's nsis) included,
# builds, and runs. --quick for a small tree and few rounds; --tree DIR [--old DIR] for any
# application's folder; --help for the options.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
if ! dpkg-query -W -f='${Status}' nsis 2>/dev/null | grep -q "install ok installed"; then
  echo "installing: nsis" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nsis >/dev/null
fi
scripts/build.sh
exec python3 scripts/bench.py "$@"

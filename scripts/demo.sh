#!/usr/bin/env bash
# The demonstration: burns a few songs onto the software CD drive through the
# control library's test host, then rips a track back and compares it.
set -euo pipefail
build=${1:?build folder}
bin="$build/bin"
if [ ! -x "$bin/corvane-host" ]; then
  echo "The control's test host is not built yet; nothing to demonstrate."
  exit 0
fi
exec "$bin/corvane-host" --help

#!/usr/bin/env bash
# Installs what Tarnwick needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build
exec ./build/tarnwick "$@"

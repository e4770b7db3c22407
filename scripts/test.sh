#!/usr/bin/env bash
# Installs what Tarnwick needs, builds everything and runs every test: the C++ libraries,
# the program in a real window (under Xvfb), and the page's own tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja
cmake --build build -j"$jobs"
status=0
ctest --test-dir build --output-on-failure -j"$jobs" || status=$?
(cd ui && npm test) || status=$?
exit "$status"

#!/usr/bin/env bash
# A PostToolUse through the full takeover against a local HTTP listener: the hook's wall time and
# the share of it spent before the request reaches the listener.
# Usage: bench/takeover.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build release tavrin-record-hook bench_takeover_timing >/dev/null
build/bench/bench_takeover_timing build/tavrin-record-hook "${1:-300}"

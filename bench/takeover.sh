#!/usr/bin/env bash
# Hook runs against an HTTP listener on loopback (see bench/takeover_timing.cpp for the modes):
# a PostToolUse through the full takeover; a PreToolUse with cold caches; a PreToolUse whose
# service answers after 5 s, with a 200 ms deadline.
# Usage: bench/takeover.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
scripts/build release tavrin-record-hook bench_takeover_timing >/dev/null
runs=${1:-200}
build/bench/bench_takeover_timing build/tavrin-record-hook post-tool-use "$runs"
build/bench/bench_takeover_timing build/tavrin-record-hook pre-tool-use "$runs"
build/bench/bench_takeover_timing build/tavrin-record-hook slow 20

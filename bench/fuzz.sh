#!/usr/bin/env bash
# Runs every fuzz target for longer than the test command does (default 10 minutes each) and
# keeps what it learns: new inputs go to build-fuzz/fuzz-corpus/TARGET, crashes to
# build-fuzz/fuzz-artifacts. Usage: bench/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
scripts/install-deps
scripts/build fuzz fuzz >/dev/null
TAVRIN_FUZZ_KEEP=$PWD/build-fuzz/fuzz-corpus fuzz/run.sh build-fuzz "$seconds" "$@"

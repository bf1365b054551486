#!/usr/bin/env bash
# Redaction throughput on 1 MiB of ordinary tool output with a dozen secrets in it: the C++
# redaction (Google Benchmark) and the same sixteen expressions with Python's re, on the same
# text in the same run, their ratio, and whether both redacted the text identically. Then what
# the first use of the patterns adds to a process, in instructions (callgrind).
# Usage: bench/redact/run.sh [benchmark options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
scripts/build release bench_redact bench_redact_first >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TAVRIN_REDACT

python3 "$here/make_text.py" "$work/text.txt"
build/bench/redact/bench_redact --benchmark_repetitions=5 --benchmark_min_time=0.5 \
  --benchmark_out="$work/cpp.json" --benchmark_out_format=json "$@" \
  "$work/text.txt" "$work/cpp-redacted.txt"
echo
python3 "$here/redact_re.py" "$work/text.txt" "$work/cpp.json" "$work/cpp-redacted.txt"

echo
echo "Instructions from exec to exit of one process redacting one text (valgrind --tool=callgrind):"
for size in 0 300 4096 16384 65536; do
  count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null build/bench/redact/bench_redact_first "$size" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p')
  printf '  %6s bytes  %10s\n' "$size" "$count"
done

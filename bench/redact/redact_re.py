#!/usr/bin/env python3
"""The sixteen redaction entries written with Python's re, timed on the benchmark text, and set
against the figure of the C++ benchmark from the same run.

Usage: redact_re.py TEXT CPP_RESULT_JSON CPP_OUTPUT
  TEXT             the benchmark text (make_text.py)
  CPP_RESULT_JSON  Google Benchmark's --benchmark_out file of bench_redact
  CPP_OUTPUT       the text as bench_redact redacted it, compared with this script's result
"""
import json
import re
import statistics
import sys
import time

W = r"[A-Za-z0-9_\-]"
A = r"[A-Za-z0-9]"
ENTRIES = [
    ("ANTHROPIC_KEY", rf"\bsk-ant-{W}{{20,}}\b"),
    ("OPENAI_KEY", rf"\bsk-{W}{{20,}}\b"),
    ("TAVRIN_KEY", rf"\btv_{W}{{20,}}\b"),
    ("GITHUB_TOKEN", rf"\bgh[pousr]_{A}{{30,}}\b"),
    ("GITLAB_TOKEN", rf"\bglpat-{W}{{20,}}\b"),
    ("SLACK_TOKEN", r"\bxox[baprs]-[A-Za-z0-9\-]{10,}\b"),
    ("AWS_ACCESS_KEY", r"\b(?:AKIA|ASIA)[0-9A-Z]{16}\b"),
    ("GOOGLE_API_KEY", rf"\bAIza{W}{{35}}\b"),
    ("STRIPE_KEY", rf"\b(?:sk|pk|rk)_(?:live|test)_{A}{{20,}}\b"),
    ("HF_TOKEN", rf"\bhf_{A}{{30,}}\b"),
    ("JWT", rf"\beyJ{W}{{7,}}\.eyJ{W}{{7,}}\.{W}{{10,}}\b"),
    ("BEARER_TOKEN", r"(?i)(?:authorization\s*:\s*bearer\s+|bearer\s+)[A-Za-z0-9._\-]{20,}"),
    ("BASIC_AUTH", r"(?i)basic\s+[A-Za-z0-9+/=]{16,}"),
    # The C++ entry's (*SKIP) and branch reset are left out: neither changes what matches.
    ("PASSWORD_FIELD", r"""(?i)(?:(?:\b|(?<=_))(?:password|passwd|pwd|api[_-]?key|secret|token|access[_-]?key|private[_-]?key)(?:[_-][A-Za-z0-9_\-]*+)?+["']?\s*(?::=|=>|[:=])\s*["']?([^\s"',;&]{8,})|(?<!\S)(?:-u\s+|--user(?:\s+|=))["']?[^\s:"']+:(?![0-9]+(?:[\s"']|\Z))([^\s"']{4,}))"""),
    ("URL_CREDENTIAL", r"\b([a-z][a-z0-9+.\-]*://[^:@/\s]+):([^@/\s]{4,})@"),
    ("PRIVATE_KEY_PEM", r"-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]+?(?:-----END [A-Z ]*PRIVATE KEY-----|\Z)"),
]


def replacer(label):
    marker = f"[REDACTED:{label}]"
    if label == "PASSWORD_FIELD":
        return lambda m: m.group(0).replace(m.group(1) or m.group(2), marker)
    if label == "URL_CREDENTIAL":
        return lambda m: m.group(1) + ":" + marker + "@"
    return lambda m: marker


COMPILED = [(re.compile(expr), replacer(label)) for label, expr in ENTRIES]


def redact(text):
    for pattern, replace in COMPILED:
        text = pattern.sub(replace, text)
    return text


def main():
    text_path, cpp_json, cpp_output = sys.argv[1:4]
    with open(text_path, encoding="utf-8") as f:
        text = f.read()
    size = len(text.encode())
    redact(text)  # warm-up
    times = []
    for _ in range(5):
        start = time.perf_counter()
        result = redact(text)
        times.append(time.perf_counter() - start)
    python_mbs = size / statistics.median(times) / 1e6

    with open(cpp_json) as f:
        runs = json.load(f)["benchmarks"]
    cpp = next(r for r in runs
               if r["run_name"] == "redact/1MiB" and r.get("aggregate_name") == "median")
    cpp_mbs = cpp["bytes_per_second"] / 1e6

    with open(cpp_output, encoding="utf-8") as f:
        same = f.read() == result
    print(f"text:     {size} bytes, {result.count('[REDACTED:')} markers")
    print(f"C++:      {cpp_mbs:8.1f} MB/s (PCRE2 JIT, median of Google Benchmark repetitions)")
    print(f"Python:   {python_mbs:8.1f} MB/s (re, median of 5 runs)")
    print(f"ratio:    {cpp_mbs / python_mbs:8.1f} x")
    print(f"outputs:  {'identical' if same else 'DIFFERENT'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())

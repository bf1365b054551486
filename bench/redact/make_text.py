#!/usr/bin/env python3
"""Writes the redaction benchmark text: exactly 1 MiB of ordinary tool output (compiler and test
logs, directory listings, git history, JSON, source code, some non-ASCII prose) with a dozen
secrets of different kinds spread through it. The same seed gives the same bytes every time.

Usage: make_text.py OUTPUT
"""
import random
import sys

SIZE = 1 << 20
rng = random.Random(20240611)

WORDS = ("build test module value request handler config cache index record session parse "
         "write read update query result error warning note merge branch commit file line "
         "column token password secret basic bearer key access private public user host").split()
PROSE = [
    "Überprüfung abgeschlossen: keine Fehler gefunden.",
    "Les paramètres ont été enregistrés avec succès.",
    "日本語のテキストも正しく表示されます。",
    "Проверка завершена, предупреждений нет.",
    "✓ all checks passed — see the report for details",
]


def chars(n, alphabet="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"):
    return "".join(rng.choice(alphabet) for _ in range(n))


def ident():
    return "_".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))


def path():
    return "/".join(["src"] + [rng.choice(WORDS) for _ in range(rng.randint(1, 3))]) + rng.choice(
        [".cpp", ".h", ".py", ".ts", ".rs"])


def compiler_line():
    return (f"{path()}:{rng.randint(1, 2000)}:{rng.randint(1, 80)}: warning: unused variable "
            f"'{ident()}' [-Wunused-variable]")


def test_line():
    status = rng.choice(["PASSED", "PASSED", "PASSED", "FAILED", "SKIPPED"])
    return f"tests/test_{ident()}.py::test_{ident()} {status} [{rng.randint(0, 100):3d}%]"


def ls_line():
    return (f"-rw-r--r-- 1 dev dev {rng.randint(0, 10**6):8d} Jun {rng.randint(1, 30):2d} "
            f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d} {path()}")


def git_lines():
    return [f"commit {chars(40, '0123456789abcdef')}",
            f"Author: Dev {rng.choice(WORDS).title()} <dev@example.org>",
            f"Date:   Tue Jun {rng.randint(1, 30)} 10:{rng.randint(10, 59)}:00 2024 +0200", "",
            f"    Fix {rng.choice(WORDS)} {rng.choice(WORDS)} in {path()}", ""]


def json_line():
    return ('{"id": %d, "name": "%s", "status": "%s", "url": "https://api.example.com/v1/%s?page=%d", '
            '"checksum": "sha256-%s"}' % (rng.randint(1, 10**6), ident(), rng.choice(["ok", "error"]),
                                          rng.choice(WORDS), rng.randint(1, 9), chars(43)))


def code_line():
    return rng.choice([
        f"    {ident()} = {ident()}({ident()}, {rng.randint(0, 99)})",
        f"    if token is None: raise ValueError('missing {rng.choice(WORDS)}')",
        f"    password_hash = hash_password(user.{ident()})",
        f"    return self.{ident()}.get('{ident()}')",
        f"  // Basic idea: keep the {rng.choice(WORDS)} in a bearer of the {rng.choice(WORDS)}",
        f"    const auto {ident()} = std::make_unique<{rng.choice(WORDS).title()}>();",
    ])


def trace_lines():
    return ["Traceback (most recent call last):"] + [
        f'  File "/home/dev/project/{path()}", line {rng.randint(1, 900)}, in {ident()}'
        for _ in range(rng.randint(2, 5))] + [f"KeyError: '{ident()}'"]


# Secrets of most kinds, put together here so that none is written out whole in the repository.
SECRETS = [
    "export ANTHROPIC_API_KEY=sk-ant-api03-" + chars(40),
    "OPENAI_API_KEY: sk-proj-" + chars(48),
    "curl -H 'Authorization: Bearer " + chars(40) + "' https://api.example.com/v1/items",
    "git remote add origin https://dev:" + chars(12) + "@git.example.org/team/repo.git",
    "found token ghp_" + chars(36) + " in ~/.config",
    "aws_access_key_id = AKIA" + chars(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"),
    'db: {"host": "db.internal", "password": "' + chars(16) + '"}',
    "STRIPE_SECRET=sk_live_" + chars(24),
    "-----BEGIN " + "RSA PRIVATE KEY-----\n" + "\n".join(chars(64) for _ in range(6)) +
    "\n-----END " + "RSA PRIVATE KEY-----",
    "jwt eyJ" + chars(30) + ".eyJ" + chars(60) + "." + chars(43),
    "HF_TOKEN=hf_" + chars(34),
    "slack xoxb-" + chars(12, "0123456789") + "-" + chars(24),
]

GENERATORS = [lambda: [compiler_line()], lambda: [test_line()], lambda: [ls_line()], git_lines,
              lambda: [json_line()], lambda: [code_line()], trace_lines,
              lambda: [rng.choice(PROSE)]]


def main():
    out, size = [], 0
    secret_every = SIZE // (len(SECRETS) + 1)
    next_secret, secrets = secret_every, iter(SECRETS)
    while True:
        lines = rng.choice(GENERATORS)()
        if size >= next_secret:
            secret = next(secrets, None)
            if secret is not None:
                lines = [secret] + lines
            next_secret += secret_every
        block = "".join(line + "\n" for line in lines).encode()
        if size + len(block) > SIZE:
            break
        out.append(block)
        size += len(block)
    out.append(b"." * (SIZE - size - 1) + b"\n")  # pad to exactly 1 MiB with ASCII
    data = b"".join(out)
    assert len(data) == SIZE
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()

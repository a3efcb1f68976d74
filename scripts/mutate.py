#!/usr/bin/env python3
"""Mutation testing of the product code: which faults does the default suite miss?

Usage (from the top of the tree, after `cmake --preset default && cmake --build --preset default`):

    python3 scripts/mutate.py [--seed 1] [-n 150]        # draw, run, report
    python3 scripts/mutate.py --list                     # print the sample only
    python3 scripts/mutate.py --files platform/bmp app/frmMain.cpp
    python3 scripts/mutate.py --seed 1 --resume          # go on with build/mutation/1.tsv

The sample is spread over the product folders in proportion to their code lines
(comments and blank lines left out), drawn with the seed from classic operators:
an integer constant changed, a comparison or + / - or && / || swapped, a boolean
flipped, a call or assignment statement deleted, a return value replaced. Each
mutant is written into its file, built incrementally and, when it compiles, judged
by the whole default suite (any failing or timed-out test kills it). The file is
restored from git after each mutant, on Ctrl-C and on errors too. Mutants that do
not compile ("stillborn") are recorded but not counted. Lines of a statement that
writes to stderr are left out: a change there alters only a message's wording.

The report, one row per mutant, goes to build/mutation/<seed>.tsv; a summary per
folder and overall (killed / compiled) is printed at the end.
"""

from __future__ import annotations

import argparse
import csv
import os
import random
import re
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FOLDERS = [
    "platform/com", "platform/utf", "platform/bmp", "platform/blit", "platform/x11",
    "platform/runtime", "platform/dx7", "app", "display",
]
FIELDS = ["id", "file", "line", "op", "original", "mutated", "status", "first_failure", "seconds"]


@dataclass
class Mutant:
    file: str      # path from the top of the tree
    line: int      # 1-based
    op: str
    original: str  # the whole line, as it is
    mutated: str   # the whole line, mutated

    @property
    def folder(self) -> str:
        return folder_of(self.file)

    @property
    def key(self) -> str:
        return f"{self.file}:{self.line}:{self.op}:{self.mutated.strip()}"


def folder_of(path: str) -> str:
    for f in FOLDERS:
        if path == f or path.startswith(f + "/"):
            return f
    return "?"


# ---------------------------------------------------------------- reading code

def code_masks(lines: list[str]) -> list[str]:
    """Each line with comments, string and character literals blanked to spaces
    (same length), so that operators are looked for in code only."""
    out = []
    in_block = False
    for text in lines:
        buf = list(text)
        i, n = 0, len(text)
        while i < n:
            if in_block:
                end = text.find("*/", i)
                stop = n if end < 0 else end + 2
                for k in range(i, stop):
                    buf[k] = " "
                i = stop
                in_block = end < 0
                continue
            c = text[i]
            if text.startswith("//", i):
                for k in range(i, n):
                    buf[k] = " "
                break
            if text.startswith("/*", i):
                in_block = True
                continue
            if c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
                # a raw string on one line: R"delim( ... )delim"
                m = re.match(r'R"([^(\s]*)\(', text[i:])
                if m:
                    close = text.find(")" + m.group(1) + '"', i + m.end())
                    stop = n if close < 0 else close + len(m.group(1)) + 2
                    for k in range(i, stop):
                        buf[k] = " "
                    i = stop
                    continue
            if c in "\"'":
                # a digit separator (1'000) is not a character literal
                if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                    i += 1
                    continue
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                stop = min(j + 1, n)
                for k in range(i, stop):
                    buf[k] = " "
                i = stop
                continue
            i += 1
        out.append("".join(buf))
    return out


def logging_lines(masks: list[str], lines: list[str]) -> set[int]:
    """0-based lines of a statement that writes to stderr (its wording only)."""
    found: set[int] = set()
    i = 0
    while i < len(masks):
        if re.search(r"\bstderr\b|\bstd::cerr\b", masks[i]):
            # back to the statement's start, forward to its ';' at depth 0
            start = i
            while start > 0 and masks[start - 1].strip() and not re.search(r"[;{}]\s*$", masks[start - 1]):
                start -= 1
            end = i
            depth = 0
            for j in range(start, len(masks)):
                depth += masks[j].count("(") - masks[j].count(")")
                end = j
                if depth <= 0 and masks[j].rstrip().endswith(";"):
                    break
            found.update(range(start, end + 1))
            i = end + 1
        else:
            i += 1
    return found


def code_line_count(path: Path) -> int:
    lines = path.read_text().splitlines()
    return sum(1 for m in code_masks(lines) if m.strip())


# ---------------------------------------------------------------- operators

INT_RE = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlL]*)(?![\w.'])")
SKIP_LINE_RE = re.compile(r"^\s*(#\s*(include|pragma|if|ifdef|ifndef|endif|else|elif|error)|static_assert\b)")
DECL_START = re.compile(
    r"^\s*(return|break|continue|using|typedef|namespace|case|default|goto|template|class|struct|enum|"
    r"public|private|protected|friend|static|const|constexpr|inline|extern|virtual|explicit|auto|if|else|"
    r"for|while|do|switch|try|catch|throw|co_return|#)\b"
)
ASSIGN_RE = re.compile(r"^(\s*)([\w.\[\]>*()-]+(?:->[\w.\[\]()]+)*)\s(=|\+=|-=|\*=|/=|\|=|&=|\^=|<<=|>>=)\s.*;\s*$")
CALL_RE = re.compile(r"^(\s*)[\w:.\[\]>*-]*[\w\]]\s*(<[^;]*>)?\(.*\);\s*$")
STATUS_RE = re.compile(r"^(S_OK|S_FALSE|DD_OK|E_\w+|DDERR_\w+|hr)$")


def subst(line: str, start: int, end: int, new: str) -> str:
    return line[:start] + new + line[end:]


def mutants_of_line(file: str, no: int, line: str, mask: str, prev_mask: str) -> list[Mutant]:
    out: list[Mutant] = []

    def add(op: str, mutated: str) -> None:
        if mutated != line:
            out.append(Mutant(file, no, op, line, mutated))

    if SKIP_LINE_RE.match(mask) or not mask.strip():
        return out

    # integer constants
    for m in INT_RE.finditer(mask):
        lit, suffix = m.group(1), m.group(2)
        digits = lit.replace("'", "")
        if digits.lower().startswith("0x"):
            value = int(digits, 16)
            width = 4 * (len(digits) - 2)
            # a bit drawn from the literal itself, so that each line's draw is stable
            bit = (value * 2654435761 + no) % width
            add("const-bitflip", subst(line, m.start(1), m.end(1), hex(value ^ (1 << bit)).upper().replace("X", "x")))
        else:
            value = int(digits, 8) if len(digits) > 1 and digits.startswith("0") else int(digits)
            add("const-plus1", subst(line, m.start(1), m.end(1), str(value + 1)))
            if value != 0:
                add("const-zero", subst(line, m.start(1), m.end(1), "0"))

    # comparisons: with spaces around, so that template brackets and shifts are not taken
    swaps = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ", " == ": " != ", " != ": " == "}
    for m in re.finditer(r" (<=|>=|==|!=|<|>) ", mask):
        tok = m.group(0)
        add("relational", subst(line, m.start(), m.end(), swaps[tok]))

    # arithmetic
    for m in re.finditer(r" (\+=|-=|\+|-) ", mask):
        tok = m.group(1)
        new = {"+": "-", "-": "+", "+=": "-=", "-=": "+="}[tok]
        # string building with + does not subtract: skip it
        around = mask[max(0, m.start() - 30): m.end() + 30]
        if tok in "+=" and ("string" in around or '"' in line[max(0, m.start() - 3): m.end() + 3]):
            continue
        add("arith", subst(line, m.start(1), m.end(1), new))

    # logical
    for m in re.finditer(r" (&&|\|\|) ", mask):
        add("logical", subst(line, m.start(1), m.end(1), "||" if m.group(1) == "&&" else "&&"))

    # booleans
    for m in re.finditer(r"\b(true|false)\b", mask):
        add("bool", subst(line, m.start(), m.end(), "false" if m.group(1) == "true" else "true"))

    # returns
    m = re.match(r"^(\s*(?:.*[;{)]\s*)?)return\s+(.+);\s*$", mask)
    if m and mask.count("(") == mask.count(")"):
        start = mask.index("return", len(m.group(1)) if m.group(1) else 0)
        end = mask.rstrip().rindex(";")
        expr = line[start + len("return"): end].strip()
        if STATUS_RE.match(expr):
            add("return", line[:start] + ("return E_FAIL" if expr in ("S_OK", "DD_OK") else "return S_OK") + line[end:])
        elif expr not in ("true", "false", "nullptr", "{}", "0", "std::nullopt") and not INT_RE.fullmatch(expr):
            add("return", line[:start] + "return {}" + line[end:])

    # statement deleted: a whole call or assignment on its own line, starting a statement
    starts_statement = (not prev_mask.strip()) or re.search(r"([;{}:)]|\belse)\s*$", prev_mask)
    if (starts_statement and mask.count("(") == mask.count(")") and not DECL_START.match(mask)
            and mask.rstrip().endswith(";")):
        am, cm = ASSIGN_RE.match(mask), CALL_RE.match(mask)
        if am or cm:
            indent = (am or cm).group(1)
            add("delete", indent + "{}" + ("\n" if line.endswith("\n") else ""))
    return out


def candidates(files: list[str]) -> list[Mutant]:
    out: list[Mutant] = []
    for f in files:
        lines = (ROOT / f).read_text().splitlines(keepends=True)
        masks = code_masks([l.rstrip("\n") for l in lines])
        logs = logging_lines(masks, lines)
        prev = ""
        for i, (line, mask) in enumerate(zip(lines, masks)):
            if i not in logs:
                out.extend(mutants_of_line(f, i + 1, line.rstrip("\n"), mask, prev))
            if mask.strip():
                prev = mask
    return out


def product_files(restrict: list[str] | None) -> list[str]:
    files = []
    for folder in FOLDERS:
        for p in sorted((ROOT / folder).iterdir() if (ROOT / folder).is_dir() else []):
            if p.suffix in (".cpp", ".h") and p.is_file():
                rel = str(p.relative_to(ROOT))
                if restrict is None or any(rel == r.rstrip("/") or rel.startswith(r.rstrip("/") + "/") for r in restrict):
                    files.append(rel)
    return files


def draw(n: int, seed: int, restrict: list[str] | None) -> list[Mutant]:
    files = product_files(restrict)
    if not files:
        sys.exit("mutate: no product file matches --files")
    weight: dict[str, int] = {}
    for f in files:
        weight[folder_of(f)] = weight.get(folder_of(f), 0) + code_line_count(ROOT / f)
    pool: dict[str, list[Mutant]] = {}
    for m in candidates(files):
        pool.setdefault(m.folder, []).append(m)
    total = sum(weight.values())
    # largest remainder: each folder's share of n by its code lines
    share = {f: n * w / total for f, w in weight.items()}
    count = {f: int(s) for f, s in share.items()}
    for f in sorted(share, key=lambda f: share[f] - count[f], reverse=True)[: n - sum(count.values())]:
        count[f] += 1
    # within a folder, a line first (so that a line full of constants weighs as
    # much as any other), then one of that line's mutants
    rng = random.Random(seed)
    sample: list[Mutant] = []
    for folder in FOLDERS:
        if folder in count:
            by_line: dict[tuple[str, int], list[Mutant]] = {}
            for m in pool.get(folder, []):
                by_line.setdefault((m.file, m.line), []).append(m)
            picked = rng.sample(sorted(by_line), min(count[folder], len(by_line)))
            sample.extend(rng.choice(by_line[k]) for k in picked)
    return sample


# ---------------------------------------------------------------- running

class Restorer:
    """Puts a mutated file back as git has it, whatever ends the run."""

    def __init__(self) -> None:
        self.path: str | None = None
        self.original: bytes | None = None

    def apply(self, m: Mutant) -> None:
        p = ROOT / m.file
        self.original = p.read_bytes()
        self.path = m.file
        lines = self.original.decode().split("\n")
        assert lines[m.line - 1] == m.original, f"{m.file}:{m.line} is not what was drawn"
        lines[m.line - 1] = m.mutated
        p.write_bytes("\n".join(lines).encode())

    def restore(self) -> None:
        if self.path is None:
            return
        subprocess.run(["git", "checkout", "--", self.path], cwd=ROOT, check=True)
        if self.original is not None and (ROOT / self.path).read_bytes() != self.original:
            (ROOT / self.path).write_bytes(self.original)
        self.path = self.original = None


FAIL_RE = re.compile(r"Test\s+#\d+:\s+(\S+)\s+\.*[^*\n]*?(\*\*\*\w+|Subprocess aborted|Not Run)")


def end_group(p: subprocess.Popen) -> None:
    """Ends the process group that `p` leads (its own session), then reaps it."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            break
        try:
            p.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            continue


def run_mutant(build: Path, jobs_build: int, jobs_test: int, timeout: int) -> tuple[str, str]:
    b = subprocess.run(["cmake", "--build", str(build), f"-j{jobs_build}"], cwd=ROOT,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if b.returncode != 0:
        err = next((l for l in b.stdout.splitlines() if "error" in l), "")
        return "stillborn", err.strip()[:200]
    # ctest in a session of its own, so that the tests it started go with it
    # when the run is stopped or the suite hangs
    t = subprocess.Popen(["ctest", "--test-dir", str(build), f"-j{jobs_test}", "--timeout", str(timeout),
                          "--stop-on-failure"], cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, start_new_session=True)
    try:
        out, _ = t.communicate(timeout=timeout * 5)
    except subprocess.TimeoutExpired:
        end_group(t)
        return "killed", "(suite timed out)"
    except BaseException:
        end_group(t)
        raise
    if t.returncode == 0:
        return "survived", ""
    m = FAIL_RE.search(out)
    if m:
        return "killed", f"{m.group(1)} {m.group(2)}"
    last = [l for l in out.splitlines() if l.strip()][-1:]
    return "killed", "(ctest failed: " + (last[0].strip()[:120] if last else "") + ")"


def summary(rows: list[dict]) -> str:
    per: dict[str, list[int]] = {}
    for r in rows:
        c = per.setdefault(folder_of(r["file"]), [0, 0, 0])
        if r["status"] == "stillborn":
            c[2] += 1
        else:
            c[1] += 1
            c[0] += r["status"] == "killed"
    out = [f"{'folder':18} {'killed':>6} / {'compiled':<8} {'rate':>6}  stillborn"]
    tot = [0, 0, 0]
    for f in FOLDERS:
        if f in per:
            k, c, s = per[f]
            tot = [tot[0] + k, tot[1] + c, tot[2] + s]
            out.append(f"{f:18} {k:>6} / {c:<8} {100 * k / c if c else 0:5.1f}%  {s}")
    k, c, s = tot
    out.append(f"{'overall':18} {k:>6} / {c:<8} {100 * k / c if c else 0:5.1f}%  {s}")
    return "\n".join(out)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-n", type=int, default=150, help="mutants to draw (150)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--files", nargs="+", help="only these files or folders")
    ap.add_argument("--list", action="store_true", help="print the sample and stop")
    ap.add_argument("--resume", action="store_true", help="skip mutants already in the report")
    ap.add_argument("--build", default="build", help="build folder (build)")
    ap.add_argument("--jobs-build", type=int, default=12)
    ap.add_argument("--jobs-test", type=int, default=15)
    ap.add_argument("--timeout", type=int, default=120, help="per test, seconds (120)")
    args = ap.parse_args()

    sample = draw(args.n, args.seed, args.files)
    if args.list:
        for i, m in enumerate(sample):
            print(f"{i:3} {m.file}:{m.line} {m.op}\n    - {m.original.strip()}\n    + {m.mutated.strip()}")
        return 0

    build = ROOT / args.build
    report = build / "mutation" / f"{args.seed}.tsv"
    report.parent.mkdir(parents=True, exist_ok=True)
    done: dict[str, dict] = {}
    if args.resume and report.exists():
        with report.open() as fh:
            for r in csv.DictReader(fh, delimiter="\t"):
                done[r["id"]] = r
    elif report.exists():
        report.unlink()
    if subprocess.run(["git", "diff", "--quiet", "--"] + sorted({m.file for m in sample}), cwd=ROOT).returncode:
        sys.exit("mutate: the product files have changes of their own; commit or stash them first")

    # SIGINT, SIGTERM and SIGHUP end the run through the restoring finally
    def stop(signum, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    new_file = not report.exists()
    fh = report.open("a", newline="")
    w = csv.DictWriter(fh, FIELDS, delimiter="\t", quoting=csv.QUOTE_MINIMAL)
    if new_file:
        w.writeheader()
    rows = [done[m.key] for m in sample if m.key in done]
    restorer = Restorer()
    try:
        for i, m in enumerate(sample):
            if m.key in done:
                continue
            t0 = time.monotonic()
            restorer.apply(m)
            try:
                status, first = run_mutant(build, args.jobs_build, args.jobs_test, args.timeout)
            finally:
                restorer.restore()
            row = {"id": m.key, "file": m.file, "line": m.line, "op": m.op, "original": m.original.strip(),
                   "mutated": m.mutated.strip(), "status": status, "first_failure": first,
                   "seconds": f"{time.monotonic() - t0:.1f}"}
            w.writerow(row)
            fh.flush()
            rows.append(row)
            print(f"[{i + 1}/{len(sample)}] {status:9} {m.file}:{m.line} {m.op} {first}  ({row['seconds']} s)",
                  flush=True)
    except KeyboardInterrupt:
        print("mutate: stopped; the file is restored, --resume goes on", file=sys.stderr)
    finally:
        restorer.restore()
        fh.close()
    # the build holds the last mutant's objects: build the code as it is again
    subprocess.run(["cmake", "--build", str(build), f"-j{args.jobs_build}"], cwd=ROOT,
                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    print(summary(rows))
    print(f"report: {report}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

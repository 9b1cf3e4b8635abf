#!/usr/bin/env python3
"""Runs a program on the headless window kit with a key script and checks
its exit code and the snapshots it wrote.

    run_e2e.py --program PROG --keys FILE [checks...] [-- ARGS...]

The program runs as  PROG --pw-headless --pw-keys FILE --pw-snap SNAP ARGS...
with standard input from /dev/null. Checks:
  --expect-exit N        exit code (default 0)
  --expect-text TEXT     TEXT is on the last snapshot (repeatable)
  --reject-text TEXT     TEXT is not on the last snapshot
  --expect-any TEXT      TEXT is on at least one snapshot
  --reject-any TEXT      TEXT is on no snapshot
  --expect-stderr TEXT   TEXT is in the program's standard error
  --expect-snaps N       exactly N snapshots were written
  --golden FILE          the whole snapshot file equals FILE
  --mask REGEX           before comparing with the golden file, characters
                         matched by REGEX (dates, times, counters) become '#'
  --regenerate           write the snapshots to the golden file instead of
                         comparing (also when KESTROVA_E2E_REGENERATE=1)
Other options: --snap FILE (default: a file in a temporary directory),
--cwd DIR, --env NAME=VALUE (repeatable), --timeout SECONDS (default 60).
Exit code 0 when every check holds, 1 otherwise (with the reasons and the
last snapshot on standard error).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def parse_snaps(text):
    """The snapshots of a snapshot file, each a list of 25 lines."""
    snaps = []
    for line in text.split("\n"):
        if re.fullmatch(r"--- snap \d+ ---", line):
            snaps.append([])
        elif snaps:
            snaps[-1].append(line)
    for s in snaps:
        while len(s) > 25 and s[-1] == "":
            s.pop()
    return snaps


def masked(text, patterns):
    for p in patterns:
        text = re.sub(p, lambda m: "#" * len(m.group(0)), text)
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--keys", required=True)
    ap.add_argument("--snap")
    ap.add_argument("--cwd")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--expect-exit", type=int, default=0)
    ap.add_argument("--expect-text", action="append", default=[])
    ap.add_argument("--reject-text", action="append", default=[])
    ap.add_argument("--expect-any", action="append", default=[])
    ap.add_argument("--reject-any", action="append", default=[])
    ap.add_argument("--expect-stderr", action="append", default=[])
    ap.add_argument("--expect-snaps", type=int)
    ap.add_argument("--golden")
    ap.add_argument("--mask", action="append", default=[])
    ap.add_argument("--regenerate", action="store_true")
    ap.add_argument("args", nargs="*")
    opt = ap.parse_args()

    tmp = tempfile.TemporaryDirectory(prefix="kestrova_e2e_")
    snap = opt.snap or os.path.join(tmp.name, "snap.txt")
    if os.path.exists(snap):
        os.remove(snap)
    env = dict(os.environ)
    for e in opt.env:
        name, _, value = e.partition("=")
        env[name] = value
    cmd = [os.path.abspath(opt.program), "--pw-headless", "--pw-keys",
           os.path.abspath(opt.keys), "--pw-snap", os.path.abspath(snap)] + opt.args
    try:
        run = subprocess.run(cmd, cwd=opt.cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=opt.timeout)
        code, out, err = run.returncode, run.stdout, run.stderr
    except subprocess.TimeoutExpired as t:
        code, out, err = None, t.stdout or b"", t.stderr or b""
    err = err.decode("utf-8", "replace")

    text = ""
    if os.path.exists(snap):
        with open(snap, encoding="utf-8", errors="replace") as f:
            text = f.read()
    snaps = parse_snaps(text)
    last = "\n".join(snaps[-1]) if snaps else ""
    every = ["\n".join(s) for s in snaps]

    faults = []
    if code is None:
        faults.append("the program did not end within %g s" % opt.timeout)
    elif code != opt.expect_exit:
        faults.append("exit code %d, expected %d" % (code, opt.expect_exit))
    if not snaps:
        faults.append("no snapshot was written")
    for t in opt.expect_text:
        if t not in last:
            faults.append("not on the last snapshot: %r" % t)
    for t in opt.reject_text:
        if t in last:
            faults.append("on the last snapshot, but must not be: %r" % t)
    for t in opt.expect_any:
        if not any(t in s for s in every):
            faults.append("on no snapshot: %r" % t)
    for t in opt.reject_any:
        if any(t in s for s in every):
            faults.append("on a snapshot, but must not be: %r" % t)
    for t in opt.expect_stderr:
        if t not in err:
            faults.append("not in standard error: %r" % t)
    if opt.expect_snaps is not None and len(snaps) != opt.expect_snaps:
        faults.append("%d snapshots, expected %d" % (len(snaps), opt.expect_snaps))
    for i, s in enumerate(snaps):
        if len(s) != 25 or any(len(line) != 80 for line in s):
            faults.append("snapshot %d is not 25 lines of 80 characters" % (i + 1))
            break

    if opt.golden:
        regenerate = opt.regenerate or os.environ.get("KESTROVA_E2E_REGENERATE") == "1"
        if regenerate:
            os.makedirs(os.path.dirname(os.path.abspath(opt.golden)), exist_ok=True)
            with open(opt.golden, "w", encoding="utf-8") as f:
                f.write(text)
            print("regenerated %s (look at its diff before committing)" % opt.golden)
        elif not os.path.exists(opt.golden):
            faults.append("golden file %s is missing (run with --regenerate)" % opt.golden)
        else:
            with open(opt.golden, encoding="utf-8") as f:
                want = f.read()
            if masked(want, opt.mask) != masked(text, opt.mask):
                import difflib
                diff = difflib.unified_diff(masked(want, opt.mask).split("\n"),
                                            masked(text, opt.mask).split("\n"),
                                            opt.golden, "snapshots", lineterm="")
                faults.append("snapshots differ from %s:\n%s" % (opt.golden, "\n".join(diff)))

    if faults:
        sys.stderr.write("FAILED: %s\n" % " ".join(cmd))
        for f in faults:
            sys.stderr.write("  - %s\n" % f)
        if err:
            sys.stderr.write("standard error of the program:\n%s\n" % err)
        if last:
            sys.stderr.write("last snapshot:\n%s\n" % last)
        return 1
    print("ok: %s (exit %s, %d snapshots)" % (os.path.basename(opt.program), code, len(snaps)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

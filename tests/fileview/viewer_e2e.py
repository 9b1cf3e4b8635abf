"""What the viewer's end-to-end scripts share: the failures they collect,
the program run headless on a key script with its snapshots, pcap files
written for a case, and the report that ends a script."""

import os
import re
import struct
import subprocess
import sys

failures = []


def check(ok, what, text=""):
    if not ok:
        failures.append(what + ("\n" + text if text else ""))


def run(program, cwd, args, keys=None, timeout=60):
    """Exit code, standard error and the snapshots of one run of the program
    with KESTROVA.INI of cwd; headless on keys when given."""
    cmd = [program, "-f", "KESTROVA.INI"]
    if keys is not None:
        with open(os.path.join(cwd, "keys"), "w") as f:
            f.write(keys)
        cmd += ["--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap"]
    snap = os.path.join(cwd, "snap")
    if os.path.exists(snap):
        os.remove(snap)
    r = subprocess.run(cmd + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout)
    text = open(snap, encoding="utf-8").read() if os.path.exists(snap) else ""
    snaps = ["\n".join(s.split("\n")[1:]) for s in re.split(r"^--- snap ", text, flags=re.M)[1:]]
    return r.returncode, r.stderr.decode(errors="replace"), snaps


def pcap(frames, linktype=1, start=1700000000):
    """A pcap file of (bytes, wire length) frames, a millisecond apart."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, linktype)
    for n, (data, length) in enumerate(frames):
        out += struct.pack("<IIII", start + n // 1000, n % 1000 * 1000, len(data), length) + data
    return out


def report():
    """Prints the failures and gives the script's exit code."""
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("PASS" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0

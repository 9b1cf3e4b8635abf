#!/usr/bin/env python3
"""End-to-end run of the viewer inside the whole program, on the headless kit.

    e2e_viewer.py PROGRAM SOURCE_DIR

1. The program captures the crafted frames from a replay (-r) into a dump
   file, which is kept as crafted.dmp.
2. The program captures the real traffic fixture from a replay again; while
   that capture runs, the viewer is started from the control menu, crafted.dmp
   is chosen with "Dumpfile", listed, a TCP frame is decoded and the viewer is
   left. The capture's frame count must have grown while the viewer was open.
3. The viewer lists the dump file of the capture that is still running: the
   frames written so far are there, although the capture has not ended.
Exit code 0 when every check holds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FIRST_RUN = 'Esc until:"#Packets: 14" wait:300\n'

# Frame 10 of the crafted fixture is a TCP SYN with the MSS option.
SECOND_RUN = """
Esc until:"#Packets: 5" snap
Esc Down Enter Down Enter wait:200 snap
Down Enter Enter Enter
Up Enter wait:200 snap
Down Down Down Down Down Down Down Down Down Enter snap
Esc Esc wait:800 snap
Esc wait:300 snap
Esc Esc
"""

# The capture stays open (its limits are far off) while its own file is viewed.
THIRD_RUN = """
Esc until:"#Packets: 2" wait:600
Esc Down Enter Down Enter wait:200
Enter wait:300 snap
Esc Esc Esc
"""


def run(program, cwd, keys, pcap, snap):
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(keys)
    cmd = [program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", snap, "-f", "KESTROVA.INI",
           "-r", pcap]
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if r.returncode != 0:
        sys.exit("program ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    with open(os.path.join(cwd, snap), encoding="utf-8") as f:
        text = f.read()
    return ["\n".join(s.split("\n")[1:]) for s in re.split(r"^--- snap ", text, flags=re.M)[1:]]


def packets(screen):
    m = re.search(r"#Packets: (\d+)", screen)
    return int(m.group(1)) if m else -1


def main():
    program, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    fixtures = os.path.join(src, "tests", "fileview", "fixtures")
    failures = []

    def check(ok, what, screen=""):
        if not ok:
            failures.append(what + ("\n" + screen if screen else ""))

    with tempfile.TemporaryDirectory(prefix="kestrova_fv_") as cwd:
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(src, "etc", name), cwd)
        run(program, cwd, FIRST_RUN, os.path.join(fixtures, "crafted.pcap"), "snap1")
        shutil.move(os.path.join(cwd, "pktcapt.dmp"), os.path.join(cwd, "crafted.dmp"))

        snaps = run(program, cwd, SECOND_RUN, os.path.join(fixtures, "live.pcap") + ",rate=10,loop=4",
                    "snap2")
        check(len(snaps) >= 6, "expected 6 snapshots, got %d" % len(snaps))
        if len(snaps) >= 6:
            before, menu, listing, detail, back, left = snaps[:6]
            check("File view" in menu, "the viewer's menu did not open", menu)
            check("crafted.dmp" in listing and "IPX_Nov" in listing and "DECNET" in listing,
                  "crafted.dmp was not listed", listing)
            check("TCP segment header" in detail and " MSS=     1460" in detail
                  and "Seq=  16909060" in detail, "the TCP frame was not decoded", detail)
            check(packets(before) > 0, "no frames captured before the viewer", before)
            check(packets(back) > packets(menu) > 0,
                  "the capture did not go on while the viewer was open (%d, %d)"
                  % (packets(menu), packets(back)), back)
            check("File view" not in left and packets(left) >= packets(back),
                  "the viewer did not end", left)

        os.remove(os.path.join(cwd, "pktcapt.dmp"))
        snaps = run(program, cwd, THIRD_RUN, os.path.join(fixtures, "live.pcap"), "snap3")
        listing = snaps[0] if snaps else ""
        check("pktcapt.dmp" in listing and " 00002 " in listing,
              "the running capture's frames were not in its dump file", listing)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

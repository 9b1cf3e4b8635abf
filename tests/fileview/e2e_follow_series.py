#!/usr/bin/env python3
"""The viewer's list follows a capture's series of files (-C, -W).

    e2e_follow_series.py PROGRAM KESTROVA_PCAP SOURCE_DIR

The program replays 2,500 frames of 1,000 bytes into a series of dump files
of one million bytes each (-w series.dmp -C 1), keeping the last two (-W 2).
"View" lists the file being written, series-00001.dmp, while the capture
runs. As the capture goes on to series-00002.dmp and series-00003.dmp the
list goes on with it: its bottom line names the new file and its frames are
that file's, numbered from 1. Once the replay has ended, the list holds as
many frames as the last file does (counted by kestrova-pcap's export), and
the first file is gone (-W 2) although the list showed it.
Exit code 0 when every check holds.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from viewer_e2e import check, pcap, report

FRAMES = 2500
SIZE = 1000

# In the Capture menu the frame limit out of the way; then to "View" in the
# File view menu (the file the capture writes), then a snapshot on each new file of the series and one once the
# replay has ended and the list stands on its last frame.
KEYS = """
until:"Max. runtime" Down Enter "999999" Enter
Esc until:"State: " wait:300
Esc Down Enter Down Enter wait:200 Enter until:"series-00001.dmp" snap
until:"series-00002.dmp":30000 wait:400 snap
until:"series-00003.dmp":30000 wait:400 snap
wait:4000 End wait:300 snap
Esc Esc Esc
"""


def frames_in(path):
    """Frames of a pcap file."""
    data = open(path, "rb").read()
    at, n = 24, 0
    while at + 16 <= len(data):
        at += 16 + struct.unpack_from("<I", data, at + 8)[0]
        n += 1
    return n


def main():
    program, tool, src = (os.path.abspath(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory(prefix="kestrova_series_") as cwd:
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(src, "etc", name), cwd)
        # UDP frames, each numbered in its first payload bytes.
        head = bytes.fromhex("020000770002020000770001" "0800")
        with open(os.path.join(cwd, "in.pcap"), "wb") as f:
            frames = [head + struct.pack(">I", n) + bytes(SIZE - len(head) - 4)
                      for n in range(FRAMES)]
            f.write(pcap([(data, len(data)) for data in frames]))
        with open(os.path.join(cwd, "keys"), "w") as f:
            f.write(KEYS)
        r = subprocess.run([program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap",
                            "-f", "KESTROVA.INI", "-r", "in.pcap,rate=400", "-w", "series.dmp",
                            "-C", "1", "-W", "2"], cwd=cwd, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=90)
        check(r.returncode == 0, "exit %d" % r.returncode, r.stderr.decode(errors="replace"))
        text = open(os.path.join(cwd, "snap"), encoding="utf-8").read()
        snaps = ["\n".join(s.split("\n")[1:]) for s in re.split(r"^--- snap ", text, flags=re.M)[1:]]
        check(len(snaps) >= 4, "%d snapshots, expected 4" % len(snaps), "\n".join(snaps))

        def rows(screen):
            return [int(n) for n in re.findall(r"\u2502 (\d{5}) ", screen)]

        for k, screen in enumerate(snaps[:3]):
            name = "series-%05d.dmp" % (k + 1)
            # On the bottom line (a long path is cut at its start).
            check(re.search("^\u2558.*" + re.escape(name), screen, re.M),
                  "the list does not name %s" % name, screen)
            # The new file's own frames, numbered from 1: fewer than a file holds
            # (985 of these).
            check(rows(screen) and max(rows(screen)) < 985,
                  "%s: not that file's frames" % name, screen)
        if len(snaps) >= 4:
            last = snaps[3]
            subprocess.run([tool, "export", "series-00003.dmp", "last.pcap"], cwd=cwd,
                           check=True, capture_output=True, timeout=60)
            kept = frames_in(os.path.join(cwd, "last.pcap"))
            check(rows(last)[-1:] == [kept],
                  "the list of the last file does not end at its %d frames" % kept, last)
        check(not os.path.exists(os.path.join(cwd, "series-00001.dmp")),
              "-W 2 kept the first file")
        check(os.path.exists(os.path.join(cwd, "series-00003.dmp")), "no third file")
    return report()


if __name__ == "__main__":
    sys.exit(main())

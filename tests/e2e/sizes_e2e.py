#!/usr/bin/env python3
"""The whole program on headless screens of 80x24, 80x25, 120x40 and 200x60.

    sizes_e2e.py PROGRAM SOURCE_DIR

At each size a capture of 100 frames runs; its windows, the Info window, the
viewer's frame list and a frame's decode must be on the screen, the windows
that reach the layout's bottom or right edge reaching the screen's, and the
frame list must show as many frames as its rows allow and page by that many.
Exit code 0 when every check holds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SIZES = [(80, 24), (80, 25), (120, 40), (200, 60)]

KEYS = """
until:"Max. runtime" Esc until:"#Packets: 1" wait:1500 snap
F2 until:"APPLICATION PROGRAMS:" wait:100 snap Esc
Esc Down Enter Down Enter until:"Dumpfile" Enter until:"00001 " wait:200 snap
PgDn wait:200 snap
Home Down Down Down Down Down Down Down Enter wait:300 snap
Esc Esc Esc Esc
"""


def run(program, cwd, size, pcap):
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(KEYS)
    cmd = [program, "--pw-headless", "--pw-size", "%dx%d" % size, "--pw-keys", "keys",
           "--pw-snap", "snap", "-f", "KESTROVA.INI", "-r", pcap]
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                       env=dict(os.environ, INIT=cwd))
    if r.returncode != 0:
        return None, "program ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace"))
    with open(os.path.join(cwd, "snap"), encoding="utf-8") as f:
        text = f.read()
    return [s.split("\n")[1:1 + size[1]] for s in re.split(r"^--- snap ", text, flags=re.M)[1:]], None


def frames_shown(screen):
    return [int(m.group(1)) for line in screen for m in [re.match(r"│ (\d{5}) ", line)] if m]


def main():
    program, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pcap = os.path.join(src, "tests", "fileview", "fixtures", "crafted.pcap") + ",rate=200,loop=8"
    failures = []

    def check(ok, what, screen=None):
        if not ok:
            failures.append(what + ("\n" + "\n".join(screen) if screen else ""))

    for cols, rows in SIZES:
        with tempfile.TemporaryDirectory(prefix="kestrova_sizes_") as cwd:
            for name in ("KESTROVA.INI", "DP.INI"):
                shutil.copy(os.path.join(src, "etc", name), cwd)
            snaps, err = run(program, cwd, (cols, rows), pcap)
            tag = "%dx%d: " % (cols, rows)
            if err:
                failures.append(tag + err)
                continue
            check(len(snaps) == 6, tag + "expected 6 snapshots, got %d" % len(snaps))
            if len(snaps) != 6:
                continue
            capture, info, listing, paged, detail, _ = snaps
            for screen, what in ((capture, "capture"), (info, "Info"), (listing, "frame list"),
                                 (paged, "paged list"), (detail, "decode")):
                check(len(screen) == rows and all(len(line) == cols for line in screen),
                      tag + "the %s screen is not %dx%d" % (what, cols, rows), screen)
            if failures:
                continue
            text = "\n".join(capture)
            m = re.search(r"#Packets: (\d+)", text)
            check("Capture Status" in text and m and int(m.group(1)) >= 100 and "DestAddress" in text,
                  tag + "the capture's windows are not all shown", capture)
            # The Received packets list shows the last frames, one per row it has.
            recent = sum(1 for line in capture if re.match(r"│([0-9a-f]{2}:){5}[0-9a-f]{2}│", line))
            check(recent == 10 + max(0, rows - 25) // 2,
                  tag + "the Received packets list shows %d frames" % recent, capture)
            # The title line is there unless the screen has 24 rows.
            check(("The Kestrova" in capture[0]) == (rows > 24), tag + "title line", capture)
            # The filter status window reaches the screen's bottom right corner.
            check(capture[rows - 2].endswith("╛") and capture[rows - 2].startswith("╘"),
                  tag + "the bottom window does not reach the screen's edges", capture)
            check("APPLICATION PROGRAMS:" in "\n".join(info) and "BUFFERS:" in "\n".join(info),
                  tag + "the Info window is not shown", info)
            # The frame list: 21 rows in the layout, and every extra row of the screen.
            want = 21 + max(0, rows - 25)
            shown = frames_shown(listing)
            check(shown == list(range(1, want + 1)),
                  tag + "the frame list shows %s, not frames 1..%d" % (shown[:3] + ["..."] + shown[-2:], want),
                  listing)
            check(listing[rows - 2].startswith("╘") and listing[rows - 2].endswith("╛"),
                  tag + "the frame list does not reach the screen's edges", listing)
            check("pktcapt.dmp" in listing[rows - 2], tag + "the file name is not on the list's bottom line",
                  listing)
            paged_shown = frames_shown(paged)
            # The list pages by its height: the next page, or the last whole
            # page where the file ends.
            total = int(m.group(1))
            first = min(want + 1, total - want + 1)
            check(paged_shown == list(range(first, first + want)),
                  tag + "PgDn did not page by %d frames of %d: %s" % (want, total, paged_shown[:3]),
                  paged)
            decoded = "\n".join(detail)
            check("Frame: " in decoded and "segment header" in decoded,
                  tag + "no frame was decoded", detail)
            check(" Data " in decoded and detail[rows - 2].endswith("╛"),
                  tag + "the data window does not reach the screen's edges", detail)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

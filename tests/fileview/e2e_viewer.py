#!/usr/bin/env python3
"""End-to-end run of the viewer inside the whole program, on the headless kit.

    e2e_viewer.py PROGRAM SOURCE_DIR

1. The program captures the crafted frames from a replay (-r) into a dump
   file, which is kept as crafted.dmp.
2. The program captures the real traffic fixture from a replay again; while
   that capture runs, the viewer is started from the control menu, crafted.dmp
   is chosen with "Dumpfile", which lists it at once, a TCP frame is decoded and the viewer is
   left. The capture's frame count must have grown while the viewer was open.
3. The viewer lists the dump file of the capture that is still running: the
   frames written so far are there, although the capture has not ended.
4. The list of a running capture grows while it is open and stands on its
   last frame; the network view shows the TCP conversation of the fixture.
5. A dump of 3,003 frames is browsed to its last frame, frames are found by
   the text of their lines (in the network view too), and a display filter
   made in the filter menus keeps the ARP frames only.
6. A pcap file is opened in the viewer directly.
7. "View" lists the file the capture writes: the one named with -w, and with
   -C the current file of its series, as a dump file and as pcapng.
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
Down Enter Enter Enter wait:200 snap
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


# The viewer is started from the control menu (its Apps list, then Start);
# the list opens on the running capture's first frames, goes to the end and
# follows the capture.
FOURTH_RUN = """
Esc until:"#Packets: 3" wait:300
Esc Down Enter Down Enter wait:200
Enter End snap until:"00042 ":20000 wait:300 snap
"v" snap Esc Esc Esc
"""

# The file is chosen by typing its name as the mask. The capture has started
# once its state line is drawn (a replay's first frames come in one burst, so
# a count such as "#Packets: 1" may never stand on the screen).
FIFTH_RUN = """
Esc until:"State: " wait:300
Esc Down Enter Down Enter wait:200 Down Enter "big.dmp" Enter Enter wait:200
End snap
"g1" Enter "v/7777 > 10.77.0.1" Enter Enter snap Esc "v"
"/02999" Enter snap
"g1" Enter "f" Enter Enter "P" Home Enter "0806" Enter Esc Esc Esc snap
Esc Esc Esc
"""

SIXTH_RUN = """
Esc until:"State: " wait:300
Esc Down Enter Down Enter wait:200 Down Enter "crafted.pcap" Enter Enter wait:200 snap
Esc Esc Esc
"""

# "View" at once, on the file of the capture started with its own -w.
SEVENTH_RUN = """
Esc until:"State: " wait:300
Esc Down Enter Down Enter wait:200 Enter wait:300 snap
Esc Esc Esc
"""


def run(program, cwd, keys, pcap, snap, extra=()):
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(keys)
    cmd = [program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", snap, "-f", "KESTROVA.INI",
           "-r", pcap, *extra]
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if r.returncode != 0:
        sys.exit("program ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    with open(os.path.join(cwd, snap), encoding="utf-8") as f:
        text = f.read()
    return ["\n".join(s.split("\n")[1:]) for s in re.split(r"^--- snap ", text, flags=re.M)[1:]]


def last_frame(screen):
    return max([int(n) for n in re.findall(r"\u2502 (\d{5}) ", screen)] or [0])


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

        os.remove(os.path.join(cwd, "pktcapt.dmp"))
        snaps = run(program, cwd, FOURTH_RUN, os.path.join(fixtures, "live.pcap") + ",rate=15,loop=2",
                    "snap4")
        check(len(snaps) >= 3, "expected 3 snapshots, got %d" % len(snaps))
        if len(snaps) >= 3:
            first, grown, network = snaps[:3]
            check(last_frame(grown) > last_frame(first) > 0 and last_frame(grown) >= 40,
                  "the list did not follow the capture (%d, %d)"
                  % (last_frame(first), last_frame(grown)), grown)
            check(re.search(r"10\.77\.0\.1\.56910 > 10\.77\.0\.2\.7777: TCP \[S\]", network)
                  and re.search(r"10\.77\.0\.2\.7777 > 10\.77\.0\.1\.56910: TCP \[S\.\]",
                                network),
                  "the network view did not show the TCP conversation", network)

        # 3,003 frames: the fixture's 21 frames 143 times, made a dump file.
        with open(os.path.join(fixtures, "live.pcap"), "rb") as f:
            live = f.read()
        with open(os.path.join(cwd, "big.pcap"), "wb") as f:
            f.write(live[:24] + live[24:] * 143)
        tool = os.path.join(os.path.dirname(program), "..", "tools", "kestrova-pcap")
        subprocess.run([tool, "import", os.path.join(cwd, "big.pcap"), os.path.join(cwd, "big.dmp")],
                       check=True, capture_output=True, timeout=60)
        os.remove(os.path.join(cwd, "big.pcap"))
        snaps = run(program, cwd, FIFTH_RUN, os.path.join(fixtures, "live.pcap"), "snap5")
        check(len(snaps) >= 4, "expected 4 snapshots, got %d" % len(snaps))
        if len(snaps) >= 4:
            end, found, far, filtered = snaps[:4]
            check(last_frame(end) == 3003, "End did not reach the last of 3,003 frames", end)
            check("TCP segment header" in found
                  and "Frame: 020000770002h 020000770001h IPv4       74" in found,
                  "the search in the network view did not find frame 13", found)
            check("\u2502 02999 " in far, "the search did not reach frame 2999", far)
            rows = re.findall(r"\u2502 (\d{5}) ", filtered)
            check(rows[:3] == ["00001", "00002", "00022"] and "ARP" in filtered
                  and "IPv4" not in filtered,
                  "the display filter did not keep the ARP frames only", filtered)

        shutil.copy(os.path.join(fixtures, "crafted.pcap"), cwd)
        snaps = run(program, cwd, SIXTH_RUN, os.path.join(fixtures, "live.pcap"), "snap6")
        listing = snaps[0] if snaps else ""
        check("crafted.pcap" in listing and "IPX_Nov" in listing and "DECNET" in listing,
              "the pcap file was not listed directly", listing)

        for extra, name in ((["-w", "named.dmp"], "named.dmp"),
                            (["-w", "series.dmp", "-C", "1"], "series-00001.dmp"),
                            (["-w", "named.pcapng"], "named.pcapng"),
                            (["-w", "series.pcapng", "-C", "1"], "series-00001.pcapng")):
            snaps = run(program, cwd, SEVENTH_RUN, os.path.join(fixtures, "live.pcap"), "snap7",
                        extra)
            listing = snaps[0] if snaps else ""
            check(("/" + name + "\u2550") in listing and " 00002 " in listing
                  and "Can't open" not in listing,
                  "View did not list %s, the file of %s" % (name, " ".join(extra)), listing)
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The viewer on capture files of other link types than Ethernet (-V).

    e2e_link_types.py PROGRAM

For each of raw IP, Linux cooked (SLL and SLL2) and loopback (NULL), in a
pcap file and, where editcap is there, the same frames in a pcapng file:
1. The list opens; each frame's Type is the link type's name as tcpdump
   names it ("link-type RAW"), its Len the frame's length, a frame cut at
   capture marked so.
2. V: the network view's line says the link type and the length.
3. Enter: one window titled "NAME frame" holds the frame's bytes in hex,
   "<end>" where the frame was cut.
Exit code 0 when every check holds.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from viewer_e2e import check, pcap, report, run



# An IPv4 UDP datagram of 40 bytes, 10.0.0.1:1024 > 10.0.0.2:53.
IPV4 = bytes.fromhex("45000028000100004011 0000 0a000001 0a000002".replace(" ", "")) + \
    struct.pack(">HHHH", 1024, 53, 20, 0) + b"kestrova-link"[:12]

# Link type (the file's LINKTYPE_ value), tcpdump's name, the link header.
CASES = [
    (101, "RAW", b""),
    (113, "LINUX_SLL", struct.pack(">HHH8sH", 0, 1, 6, bytes(range(1, 9)), 0x0800)),
    (276, "LINUX_SLL2", struct.pack(">HHIHBB8s", 0x0800, 0, 2, 1, 0, 6, bytes(range(1, 9)))),
    (0, "NULL", struct.pack("<I", 2)),
]


def tcpdump_name(path):
    """The link type's name tcpdump reads from the file, or None without tcpdump."""
    if not shutil.which("tcpdump"):
        return None
    r = subprocess.run(["tcpdump", "-nr", path, "-c", "1"], capture_output=True, timeout=30)
    m = re.search(r"link-type (\S+)", r.stderr.decode(errors="replace"))
    return m.group(1) if m else ""


def main():
    program = os.path.abspath(sys.argv[1])
    src = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    with tempfile.TemporaryDirectory(prefix="kestrova_link_") as cwd:
        shutil.copy(os.path.join(src, "tests", "dp", "e2e", "KESTROVA.INI"), cwd)
        shutil.copy(os.path.join(src, "etc", "DP.INI"), cwd)
        for linktype, name, head in CASES:
            frame = head + IPV4
            # The second frame was cut at capture to its first 20 bytes.
            frames = [(frame, len(frame)), (frame[:20], len(frame) + 100)]
            files = [name + ".pcap"]
            with open(os.path.join(cwd, files[0]), "wb") as f:
                f.write(pcap(frames, linktype))
            if shutil.which("editcap"):
                subprocess.run(["editcap", "-F", "pcapng", files[0], name + ".pcapng"], cwd=cwd,
                               check=True, capture_output=True, timeout=30)
                files.append(name + ".pcapng")
            said = tcpdump_name(os.path.join(cwd, files[0]))
            check(said in (None, name), "%s: tcpdump names the link type %s" % (name, said))
            for file in files:
                keys = 'until:"%s" snap "v" snap Enter until:"%s frame" snap Esc Down Enter snap ' \
                       'Esc Esc Esc\n' % (file, name)
                code, err, snaps = run(program, cwd, ["-V", file], keys)
                check(code == 0 and len(snaps) >= 4,
                      "%s: exit %d, %d snapshots" % (file, code, len(snaps)), err)
                if len(snaps) < 4:
                    continue
                listing, network, whole, cut = snaps[:4]
                # Time, the addresses' columns blank, the name, the length.
                line = r"\u2502 00001   0:000:000 {29}%s +%d +\u2502" % (name, len(frame))
                check(re.search(line, listing), "%s: frame 1's line" % file, listing)
                line = r"\u2502 00002   0:001:000 {29}%s +%d\u00bb +\u2502" % (name,
                                                                            len(frame) + 100)
                check(re.search(line, listing), "%s: the cut frame's line" % file, listing)
                check(re.search(r"\u2502 00001   0:000:000 +%d  Link type %s, %d bytes +\u2502"
                                % (len(frame), name, len(frame)), network),
                      "%s: the network view's line" % file, network)
                # The frame's first bytes, the datagram's after the link header.
                first = " ".join("%02x" % b for b in frame[:16])
                check(re.search(r"%s frame.*\(%d\)" % (name, len(frame)), whole)
                      and first in whole and "<end>" not in whole,
                      "%s: the frame's hex window" % file, whole)
                check(re.search(r"%s frame.*\(20\)" % name, cut) and "<end>" in cut,
                      "%s: the cut frame's window" % file, cut)
    return report()


if __name__ == "__main__":
    sys.exit(main())

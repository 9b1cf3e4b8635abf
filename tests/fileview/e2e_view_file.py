#!/usr/bin/env python3
"""The whole program started on a file's frame list (-V), on the headless kit.

    e2e_view_file.py PROGRAM KESTROVA_PCAP SOURCE_DIR

1. -V FILE EXPRESSION without sources: the list opens at once with the
   display filter, its bottom line "Filter: EXPRESSION  N of M"; no driver
   loads (not even the DRIVERS section's replay), no Capture menu, no dump
   file; Esc goes to the "File view" menu and Esc there ends the program.
   Once on a pcap file, once on a dump of 10,500 frames.
2. With -r the capture runs beside: its Capture menu first, then the list
   with the display filter of -Y, the arguments after the options the
   capture filter.
3. A file that cannot be opened, an expression that does not compile, -Y
   without -V: a message on standard error and exit code 2.
4. A file damaged in its middle (a pcap record, a dump record of impossible
   length): every frame before the damage is listed, a warning says where,
   and the bottom line keeps saying it.
Exit code 0 when every check holds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from viewer_e2e import check, pcap, report, run



def rows(screen):
    return re.findall(r"\u2502 (\d{5}) ", screen)


def main():
    program, tool, src = (os.path.abspath(a) for a in sys.argv[1:4])
    fixtures = os.path.join(src, "tests", "fileview", "fixtures")
    crafted = os.path.join(fixtures, "crafted.pcap")
    live = os.path.join(fixtures, "live.pcap")
    with tempfile.TemporaryDirectory(prefix="kestrova_view_") as cwd:
        # A DRIVERS section with a replay: loaded only where sources may be.
        config = open(os.path.join(src, "tests", "dp", "e2e", "KESTROVA.INI")).read()
        config = config.replace("[DRIVERS]\n", "[DRIVERS]\n0x60 = file:%s\n" % live)
        with open(os.path.join(cwd, "KESTROVA.INI"), "w") as f:
            f.write(config)
        shutil.copy(os.path.join(src, "etc", "DP.INI"), cwd)

        # 1. The viewer alone. The keys after the second Esc are never read:
        # the program has ended, so the last snapshot is the one of its end.
        alone = ('until:"Filter: udp port 53" snap Esc until:"File view" snap Esc wait:300 '
                 '"zzz" snap\n')
        code, err, snaps = run(program, cwd, ["-V", crafted, "udp port 53"], alone)
        check(code == 0, "-V alone: exit %d" % code, err)
        check(len(snaps) == 3, "-V alone: %d snapshots, the program did not end on Esc"
              % len(snaps), "\n".join(snaps))
        if len(snaps) == 3:
            listing, menu = snaps[0], snaps[1]
            check("Filter: udp port 53  1 of 14" in listing and rows(listing) == ["00009"],
                  "-V alone: the list is not filtered", listing)
            check("IPv6" in listing and "/crafted.pcap" in listing,
                  "-V alone: not the file's frame", listing)
            check("File view" in menu and "View" in menu, "-V alone: no File view menu", menu)
        check(not any("Max. runtime" in s for s in snaps), "-V alone: the Capture menu opened",
              "\n".join(snaps))
        check(not any("Packet driver 0x60" in s for s in snaps),
              "-V alone: the DRIVERS section was loaded", "\n".join(snaps))
        check(not os.path.exists(os.path.join(cwd, "pktcapt.dmp")),
              "-V alone: a dump file was written")

        # A dump of 10,500 frames (the live fixture 500 times), made with the
        # project's converter; the arguments joined are the expression.
        with open(live, "rb") as f:
            data = f.read()
        with open(os.path.join(cwd, "big.pcap"), "wb") as f:
            f.write(data[:24] + data[24:] * 500)
        subprocess.run([tool, "import", "big.pcap", "big.dmp"], cwd=cwd, check=True,
                       capture_output=True, timeout=60)
        code, err, snaps = run(program, cwd, ["-V", "big.dmp", "udp"],
                               'until:"Filter: udp" End snap Esc Esc\n')
        check(code == 0, "-V big.dmp: exit %d" % code, err)
        last = snaps[0] if snaps else ""
        check("Filter: udp  1500 of 10500" in last and rows(last)[-1:] == ["10489"],
              "-V big.dmp: not 1500 of 10500 frames, ending with frame 10489", last)

        # 2. With a replay: its Capture menu, then the list; the capture
        # filter keeps TCP frames only while the list shows the UDP one.
        beside = ('until:"Max. runtime" snap Esc until:"Filter: udp port 53" snap Esc '
                  'until:"File view" Esc until:"replay finished" snap\n')
        code, err, snaps = run(program, cwd, ["-r", live, "-V", crafted, "-Y", "udp port 53",
                                              "tcp"], beside)
        check(code == 0, "-V with -r: exit %d" % code, err)
        check(len(snaps) >= 3, "-V with -r: %d snapshots" % len(snaps), "\n".join(snaps))
        if len(snaps) >= 3:
            check("Max. runtime" in snaps[0], "-V with -r: no Capture menu first", snaps[0])
            check(rows(snaps[1]) == ["00009"] and "Filter: udp port 53  1 of 14" in snaps[1],
                  "-V with -r: the list is not filtered", snaps[1])
            check("#Packets: 10" in snaps[2] and "; tcp" in snaps[2],
                  "-V with -r: the capture did not keep the 10 TCP frames", snaps[2])
        check(os.path.exists(os.path.join(cwd, "pktcapt.dmp")), "-V with -r: no dump file")

        # 3. Faults of the command line, told before the screen is taken.
        with open(os.path.join(cwd, "notes.txt"), "w") as f:
            f.write("not a capture\n")
        faults = [
            (["-V", "missing.pcap"], "kestrova: can't open 'missing.pcap': "),
            (["-V", "notes.txt"], "kestrova: can't open 'notes.txt': not a dump, pcap or pcapng"),
            (["-V", crafted, "udp", "prot", "53"],
             "kestrova: display filter 'udp prot 53': "),
            (["-r", live, "-V", crafted, "-Y", "tcp port 70000"],
             "kestrova: display filter 'tcp port 70000': "),
            (["-Y", "udp"], "kestrova: -Y gives the display filter of -V's list"),
        ]
        for args, said in faults:
            code, err, snaps = run(program, cwd, args)
            check(code == 2 and err.startswith(said) and not snaps,
                  "%s: exit %d, standard error %r" % (" ".join(args), code, err))
        # 4. Damaged after frame 9 (of 21): the tenth record claims more bytes
        # than a frame has, or in the dump an impossible length.
        with open(live, "rb") as f:
            data = bytearray(f.read())
        at = 24
        for _ in range(9):
            at += 16 + int.from_bytes(data[at + 8:at + 12], "little")
        damaged = bytearray(data)
        damaged[at + 8:at + 12] = (0x7FFFFFFF).to_bytes(4, "little")
        with open(os.path.join(cwd, "damaged.pcap"), "wb") as f:
            f.write(damaged)
        subprocess.run([tool, "import", live, "whole.dmp"], cwd=cwd, check=True,
                       capture_output=True, timeout=60)
        dump = bytearray(open(os.path.join(cwd, "whole.dmp"), "rb").read())
        at, frames = 63, 0
        while frames < 9:
            frames += dump[at] == 0xF8
            at += dump[at + 1] | dump[at + 2] << 8
        while dump[at] != 0xF8:
            at += dump[at + 1] | dump[at + 2] << 8
        dump[at + 1:at + 3] = (2).to_bytes(2, "little")
        with open(os.path.join(cwd, "damaged.dmp"), "wb") as f:
            f.write(dump)
        for name in ("damaged.pcap", "damaged.dmp"):
            code, err, snaps = run(program, cwd, ["-V", name],
                                   'until:"Warning" snap Enter End snap Esc Esc\n')
            check(code == 0 and len(snaps) >= 2, "%s: exit %d, %d snapshots" % (name, code, len(snaps)),
                  err)
            if len(snaps) >= 2:
                check("%s: damaged after frame 9" % name in snaps[0],
                      "%s: no warning of the damage" % name, snaps[0])
                check(rows(snaps[1])[-1:] == ["00009"] and "damaged after frame 9" in snaps[1],
                      "%s: not 9 frames listed with the damage on the bottom line" % name,
                      snaps[1])
    return report()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The real program with --no-screen, in a session of its own (no controlling
terminal), standard input a pipe that stays open and standard output a pipe:
a replay ends by itself with exit 0 and a dump of every frame of the file;
-c and a capture limit end it too, the limit's run with a warning (a log file
that cannot be opened) time-stamped on standard error; a replay with no frame
ends it with its cause there; SIGINT, SIGTERM and SIGHUP during an endless
replay end it in order with the dump complete; -V is refused. Nothing is ever
drawn on standard output.
    noscreen_e2e.py KESTROVA KESTROVA_PCAP SOURCE_DIR"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PROGRAM, TOOL, SRC = (os.path.abspath(a) for a in sys.argv[1:4])
FIXTURE = os.path.join(SRC, "tests", "fileview", "fixtures", "live.pcap")
STAMPED = re.compile(
    r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d kestrova: ((?:Warning|Critical|FATAL): .*)$", re.M)
COUNTS = re.compile(r"^(\d+) frames written, (\d+) missed", re.M)


def run(cwd, args, signals=(), timeout=20):
    """Runs the program; sends each (delay, signal). Gives the exit status
    (None when it had to be killed), standard output, standard error and the
    seconds it ran."""
    p = subprocess.Popen([PROGRAM, "-f", "KESTROVA.INI", "--no-screen", *args], cwd=cwd,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    start = time.monotonic()
    for delay, sig in sorted(signals):
        time.sleep(max(0, delay - (time.monotonic() - start)))
        if p.poll() is None:
            p.send_signal(sig)
    try:
        out, err = p.communicate(timeout=timeout)
        status = p.returncode
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        status = None
    return status, out, err.decode(errors="replace"), time.monotonic() - start


def pcap_records(path):
    """The records of a little-endian pcap file; None when one is cut short."""
    data = open(path, "rb").read()
    n, off = 0, 24
    while off < len(data):
        if off + 16 > len(data):
            return None
        off += 16 + struct.unpack_from("<I", data, off + 8)[0]
        n += 1
    return n if off == len(data) else None


def dump_records(cwd):
    """The frames of the capture's dump file as its export gives them; None
    when the export fails (a damaged or cut file)."""
    dump, back = os.path.join(cwd, "pktcapt.dmp"), os.path.join(cwd, "back.pcap")
    if not os.path.exists(dump):
        return None
    r = subprocess.run([TOOL, "export", dump, back], capture_output=True)
    return pcap_records(back) if r.returncode == 0 else None


def main():
    failures = []
    in_fixture = pcap_records(FIXTURE)
    with tempfile.TemporaryDirectory(prefix="kestrova_noscreen_") as cwd:
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(SRC, "etc", name), cwd)
        # A second configuration whose capture stops after a few frames and
        # whose debug log cannot be opened (a warning; the run goes on).
        config = open(os.path.join(cwd, "KESTROVA.INI")).read()
        limited = os.path.join(cwd, "limited")
        os.mkdir(limited)
        shutil.copy(os.path.join(SRC, "etc", "DP.INI"), limited)
        with open(os.path.join(limited, "KESTROVA.INI"), "w") as f:
            f.write(re.sub(r"^DebugFile = .*$", "DebugFile = nowhere/kestrova.dbg",
                           re.sub(r"^MaxPackets = 0$", "MaxPackets = 7", config, flags=re.M),
                           flags=re.M))
        header_only = os.path.join(cwd, "header.pcap")
        with open(header_only, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        endless = FIXTURE + ",rate=2000,loop=0"
        cases = [
            # what, directory, arguments, signals, frames wanted (None: any but 0),
            # a logged line wanted on standard error
            ("a replay to its end", cwd, ["-r", FIXTURE], [], in_fixture, None),
            ("-c during an endless replay", cwd, ["-r", endless, "-c", "5"], [], 5, None),
            ("the frame limit of an endless replay", limited, ["-r", endless], [], None,
             "Warning: Can't open log file nowhere/kestrova.dbg"),
            ("a replay with no frame", cwd, ["-r", header_only], [], 0,
             "Critical: Packet driver 0x60: replay of %s ended: no frame in the file" %
             header_only),
        ] + [("%s during an endless replay" % s.name, cwd, ["-r", endless], [(1.5, s)], None,
              None) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
        for what, where, args, signals, wanted, warning in cases:
            for name in ("pktcapt.dmp", "back.pcap"):
                if os.path.exists(os.path.join(where, name)):
                    os.remove(os.path.join(where, name))
            status, out, err, took = run(where, args, signals)
            frames = dump_records(where)
            counted = COUNTS.search(err)
            print("%s: exit %s in %.1f s, %s frames" % (what, status, took, frames))
            if status != 0:
                failures.append("%s: exit status %s, wanted 0:\n%s" % (what, status, err))
            if out:
                failures.append("%s: %d bytes on standard output" % (what, len(out)))
            if signals and took > signals[-1][0] + 1.5:
                failures.append("%s: took %.1f s to end after the signal" % (what, took))
            if frames is None or (wanted is None and frames == 0) or (
                    wanted is not None and frames != wanted):
                failures.append("%s: the dump holds %s frames, wanted %s" % (
                    what, frames, "some" if wanted is None else wanted))
            if not counted or int(counted.group(1)) != frames:
                failures.append("%s: the counts line does not say %s frames:\n%s" % (
                    what, frames, err))
            if warning and not any(warning in line for line in STAMPED.findall(err)):
                failures.append("%s: no time-stamped warning %r:\n%s" % (what, warning, err))
        # The viewer is a screen of its own: refused before anything starts.
        status, out, err, _ = run(cwd, ["-V", FIXTURE])
        if status != 2 or "--no-screen" not in err or out:
            failures.append("--no-screen -V: exit %s, standard error:\n%s" % (status, err))
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The capture's state line through the real program: each reason a capture
stops, a stop filter without packet filters, and a full disk (a small tmpfs
in a mount namespace of the run, as root; skipped elsewhere), after which the
figures shown are what the dump file holds and the error is on the screen.

    states_e2e.py KESTROVA SOURCE_DIR
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

prog, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
fixtures = os.path.join(src, "tests", "fileview", "fixtures")
live = os.path.join(fixtures, "live.pcap")  # 21 frames: 2 ARP, then IPv4
failures = []


def run(cwd, keys, args, wrap=()):
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(keys + "\n")
    snap = os.path.join(cwd, "snap")
    if os.path.exists(snap):
        os.remove(snap)
    cmd = list(wrap) + [prog, "--pw-headless", "--pw-keys", "keys", "--pw-snap", snap,
                        "-f", "KESTROVA.INI"] + args
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    text = open(snap, encoding="utf-8").read() if os.path.exists(snap) else ""
    snaps = re.split(r"^--- snap \d+ ---\n", text, flags=re.M)[1:]
    return r, snaps


def dump_records(path):
    """The number of whole frame records of a dump file, and its length."""
    data = open(path, "rb").read()
    off, n = 63, 0
    if data[off:off + 3] == b"\xfa\x0f\x00":  # the clock origin before the first frame
        off += 15
    while off + 3 <= len(data):
        kind, length = data[off], struct.unpack_from("<H", data, off + 1)[0]
        if kind != 0xF8 or length < 21 or off + length > len(data):
            break
        off += length
        n += 1
    return n, len(data)


def field(screen, name):
    m = re.search(re.escape(name) + r" (\d+)", screen)
    return int(m.group(1)) if m else -1


def states(tmp):
    with open(os.path.join(tmp, "stop.fil"), "w") as f:
        f.write("+E P0800\n")  # the first IPv4 frame stops
    big = 'Enter "99999999" Enter Down Enter "99999999" Enter Down Enter "99999999" Enter '
    done = ' until:"State: stopped":20000 wait:200 snap Esc until:"Quit" End Enter'
    # name, Capture menu keys, source, expected state, #Packets
    cases = [
        ("frame limit", 'Down Enter "2" Enter Esc', live, "State: stopped, frame limit", 3),
        ("size limit", 'Enter "215" Enter Esc', live, "State: stopped, size limit", 2),
        ("time limit", 'Down Down Enter "1" Enter Esc', live + ",rate=4", "State: stopped, time limit", -1),
        ("replay finished", big + "Esc", live, "State: stopped, replay finished", 21),
        ("stop filter alone",
         big + 'Down Down Enter Enter Enter until:"stop.fil" Enter Esc Esc', live,
         "State: stopped, stop filter", 3),
    ]
    for name, menu, source, state, count in cases:
        r, snaps = run(tmp, 'until:"Max. runtime" ' + menu + done, ["-r", source, "-w", "s.dmp"])
        last = snaps[0] if snaps else ""
        if r.returncode != 0 or state not in last:
            failures.append("%s: exit %d, %r not on the state line:\n%s%s"
                            % (name, r.returncode, state, last, r.stderr))
            continue
        frames, size = dump_records(os.path.join(tmp, "s.dmp"))
        if count >= 0 and (field(last, "#Packets:") != count or frames != count):
            failures.append("%s: %d frames shown, %d in the file, %d wanted\n%s"
                            % (name, field(last, "#Packets:"), frames, count, last))
        if field(last, "Filesize:") != size:
            failures.append("%s: Filesize %d shown, the file has %d" % (name, field(last, "Filesize:"), size))

    # A replay whose last record is cut (a capture that was killed): its
    # complete frames are captured and it ends as a replay that finished, with
    # a warning in the log that says where the file is cut.
    data = open(live, "rb").read()
    off = 24
    for _ in range(3):
        off += 16 + struct.unpack_from("<I", data, off + 8)[0]
    cut = os.path.join(tmp, "cut.pcap")
    with open(cut, "wb") as f:
        f.write(data[:off + 16 + 10])  # three frames, then a header and 10 bytes of the fourth
    log = os.path.join(tmp, "kestrova.err")
    if os.path.exists(log):
        os.remove(log)
    r, snaps = run(tmp, 'until:"Max. runtime" ' + big + "Esc" + done, ["-r", "cut.pcap", "-w", "s.dmp"])
    last = snaps[0] if snaps else ""
    warned = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    if (r.returncode != 0 or "State: stopped, replay finished" not in last
            or "file:cut.pcap ended" not in last or dump_records(os.path.join(tmp, "s.dmp"))[0] != 3
            or field(last, "#Packets:") != 3):
        failures.append("cut file: exit %d, not a finished replay of 3 frames:\n%s%s"
                        % (r.returncode, last, r.stderr))
    expect = "cut short: the file ends at byte %d, inside frame 4" % (off + 16 + 10)
    if expect not in warned:
        failures.append("cut file: %r not in the log:\n%s" % (expect, warned))

    # Stopped from the menu: the Action menu's Stop on PktCapt.
    r, snaps = run(tmp, 'until:"Max. runtime" ' + big + 'Esc until:"State: running" '
                   'Esc until:"Quit" Enter until:"Action" Down Down Enter Esc Esc '
                   'until:"stopped from the menu" snap Esc until:"Quit" End Enter',
                   ["-r", live + ",rate=2", "-w", "s.dmp"])
    if r.returncode != 0 or not snaps or "State: stopped from the menu" not in snaps[0]:
        failures.append("stop from the menu: exit %d\n%s%s"
                        % (r.returncode, snaps[0] if snaps else "", r.stderr))

    # The row names every device with its state: without "file:" where the
    # row cannot hold them with it, else counted by state. A wider screen's
    # row holds more.
    whole = "file:live.pcap ended"
    for size, sources, row in (("80x25", 2, "live.pcap ended, live.pcap ended"),
                               ("80x25", 4, "4 devices: 4 ended"),
                               ("132x40", 2, ", ".join([whole] * 2)),
                               ("132x40", 3, ", ".join(["live.pcap ended"] * 3)),
                               ("200x60", 4, ", ".join([whole] * 4))):
        r, snaps = run(tmp, 'until:"Max. runtime" ' + big + "Esc" + done,
                       ["--pw-size", size] + ["-r", live] * sources + ["-w", "s.dmp"])
        last = snaps[0] if snaps else ""
        if r.returncode != 0 or row + " " not in last:
            failures.append("%d sources at %s: exit %d, %r not on the device row:\n%s%s"
                            % (sources, size, r.returncode, row, last, r.stderr))


def full_disk(tmp):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("full disk: SKIPPED (needs root and unshare)")
        return
    # 400 frames of 1514 bytes: 614 KB, twice what the file system holds.
    data = open(live, "rb").read()
    frames = []
    off = 24
    while off < len(data):
        incl = struct.unpack_from("<I", data, off + 8)[0]
        if incl == 1514:
            frames.append(data[off:off + 16 + incl])
        off += 16 + incl
    with open(os.path.join(tmp, "big.pcap"), "wb") as f:
        f.write(data[:24] + frames[0] * 400)
    os.mkdir(os.path.join(tmp, "small"))
    big = 'Enter "99999999" Enter Down Enter "99999999" Enter Down Enter "99999999" Enter '
    # The file is copied out before the run's mount namespace goes.
    mount = ("mount --make-rprivate / && mount -t tmpfs -o size=300k tmpfs small || exit 77; "
             '"$0" "$@"; rc=$?; cp small/full.dmp full.dmp; exit $rc')
    r, snaps = run(tmp, 'until:"Max. runtime" ' + big + 'Esc until:"write error":20000 wait:200 snap '
                   'Esc until:"Quit" End Enter',
                   ["-r", os.path.join(tmp, "big.pcap") + ",rate=100000", "-w", "small/full.dmp"],
                   wrap=["unshare", "-m", "sh", "-c", mount])
    last = snaps[0] if snaps else ""
    if r.returncode == 77:
        print("full disk: SKIPPED (no tmpfs in a mount namespace)")
        return
    # The write error ends the program (headless: at once) with exit 1, the
    # cause and the frame counts on standard error.
    if r.returncode != 1 or "State: stopped, write error" not in last:
        failures.append("full disk: exit %d, no write error on the state line:\n%s%s"
                        % (r.returncode, last, r.stderr))
        return
    if "kestrova: Can't write dump file small/full.dmp: No space left on device" not in r.stderr:
        failures.append("full disk: the cause is not on standard error:\n%s" % r.stderr)
    for text in ("No space left on device", "Can't write dump file small/full.dmp"):
        if text not in last:
            failures.append("full disk: %r not on the screen:\n%s" % (text, last))
    frames, size = dump_records(os.path.join(tmp, "full.dmp"))
    shown = (field(last, "#Packets:"), field(last, "Filesize:"))
    if shown != (frames, size) or os.path.getsize(os.path.join(tmp, "full.dmp")) != 63 + 15 + frames * 1535:
        failures.append("full disk: %d frames, %d bytes shown; the file holds %d whole records in %d bytes"
                        % (shown + (frames, size)))
    if "%d frames written, 0 missed (buffers 0, ring 0, length 0)" % frames not in r.stderr:
        failures.append("full disk: no count of %d frames on standard error:\n%s" % (frames, r.stderr))


with tempfile.TemporaryDirectory(prefix="kestrova_states_") as tmp:
    for name in ("KESTROVA.INI", "DP.INI"):
        shutil.copy(os.path.join(src, "etc", name), tmp)
    states(tmp)
    full_disk(tmp)
for f in failures:
    print("FAIL:", f)
print("PASS" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)

#!/usr/bin/python3
"""Frames of pcap files and dump files, compared for the capture tests.

  frames.py same A B            A and B hold the same frames, byte for byte
  frames.py gaps SENT GOT US    the gaps between GOT's frames are SENT's, each
                                within US microseconds
  frames.py times SENT GOT US   GOT's frames have SENT's times of day, each
                                within US microseconds, as tshark reads both
  frames.py count FILE [DEV]    the number of frames (of device DEV)
  frames.py devices FILE        the devices of the frames, in order, runs merged
  frames.py icmp FILE           the ICMP types of the IPv4 frames, in order

A file is read as a dump file when it starts with the dump's signature record,
else as a pcap file (microseconds, either byte order).
"""
import struct
import subprocess
import sys


def read_pcap(data):
    magic = struct.unpack_from("<I", data, 0)[0]
    end = "<" if magic == 0xA1B2C3D4 else ">"
    out, off = [], 24
    while off + 16 <= len(data):
        sec, usec, incl, _ = struct.unpack_from(end + "IIII", data, off)
        out.append((0, sec * 1000000 + usec, data[off + 16:off + 16 + incl]))
        off += 16 + incl
    return out


def read_dump(data):
    out, off = [], 0
    while off + 3 <= len(data):
        kind, size = data[off], struct.unpack_from("<H", data, off + 1)[0]
        if size < 3:
            break
        if kind == 0xF8:
            dev, t, _, length = struct.unpack_from("<hIHH", data, off + 3)
            out.append((dev, t, data[off + 21:off + 21 + length]))
        off += size
    return out


def frames(path):
    data = open(path, "rb").read()
    return read_dump(data) if data[:1] == b"\xfe" else read_pcap(data)


def epochs(path):
    """The frames' times of day in microseconds, as tshark reads the file."""
    r = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.time_epoch"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("FAIL: tshark -r %s: %s" % (path, r.stderr))
    return [round(float(t) * 1000000) for t in r.stdout.split()]


def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == "same":
        a, b = [f[2] for f in frames(args[0])], [f[2] for f in frames(args[1])]
        if a != b:
            first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            sys.exit("FAIL: %d frames against %d, first difference at %d" % (len(a), len(b), first))
        print("PASS: %d frames, byte for byte" % len(a))
    elif cmd == "gaps":
        sent, got, tol = frames(args[0]), frames(args[1]), int(args[2])
        if [f[2] for f in sent] != [f[2] for f in got]:
            sys.exit("FAIL: %d frames sent, %d captured, not the same" % (len(sent), len(got)))
        worst = 0
        for i in range(1, len(sent)):
            want = sent[i][1] - sent[i - 1][1]
            have = got[i][1] - got[i - 1][1]
            worst = max(worst, abs(have - want))
            if abs(have - want) > tol:
                sys.exit("FAIL: gap %d is %d us, the sender's capture says %d us" % (i, have, want))
        print("PASS: %d gaps, each within %d us of the sender's (worst %d us)" % (len(sent) - 1, tol, worst))
    elif cmd == "times":
        sent, got, tol = epochs(args[0]), epochs(args[1]), int(args[2])
        if len(sent) != len(got):
            sys.exit("FAIL: %d frames sent, %d captured" % (len(sent), len(got)))
        worst = max((abs(g - s) for s, g in zip(sent, got)), default=0)
        for i, (s, g) in enumerate(zip(sent, got)):
            if abs(g - s) > tol:
                sys.exit("FAIL: frame %d at %d us of the day, tcpdump's capture says %d us"
                         % (i + 1, g, s))
        print("PASS: %d frames, each within %d us of tcpdump's time of day (worst %d us)"
              % (len(sent), tol, worst))
    elif cmd == "count":
        fs = frames(args[0])
        print(sum(1 for f in fs if len(args) < 2 or f[0] == int(args[1])))
    elif cmd == "devices":
        runs = []
        for dev, _, _ in frames(args[0]):
            if not runs or runs[-1] != dev:
                runs.append(dev)
        print(" ".join(map(str, runs)))
    elif cmd == "icmp":
        print(" ".join(str(f[2][34]) for f in frames(args[0])
                       if f[2][12:14] == b"\x08\x00" and f[2][23] == 1))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

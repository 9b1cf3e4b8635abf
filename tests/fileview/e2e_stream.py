#!/usr/bin/env python3
"""End-to-end run of the stream window inside the whole program, on the headless kit.

    e2e_stream.py PROGRAM SOURCE_DIR

The viewer lists fixtures/stream.pcap (made by tools/make_stream_fixture.py);
S on its frames opens the stream window of a TCP connection with a
retransmission, segments out of order, an overlap, a lost segment and a
sequence wrap, in text and in hex, of a longer connection scrolled, of a UDP
exchange, and on an ICMP frame. The window's screens are compared with
fixtures/golden/stream.txt; KESTROVA_REGEN_GOLDEN=1 writes that file anew
(look at its diff). W writes the stream: the file must hold the bytes
tshark's "follow tcp" gives, and a file that cannot be made gives an error.
Enter goes back to the list on the frame of the top line. Exit code 0 when every check holds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# Opens the viewer from the control menu on stream.pcap (as e2e_viewer.py does).
OPEN = """
Esc until:"State: " wait:300
Esc Down Enter Down Enter wait:200 Down Enter "stream.pcap" Enter Enter wait:200
"""

# Each snap is one screen of the golden file, in order.
KEYS = OPEN + """
Down Down Down "s" snap          # frame 4: the connection as text
End snap                         # its end
Home "h" snap                    # in hex
"h" Home Down Down Down Down Enter Enter snap Esc  # Enter: the list on frame 8
Up "S" PgDn snap                 # frame 7: the other connection, a page down
End snap Up snap Home snap
PgDn PgDn PgUp snap Esc
Down Down Down "s" snap Esc      # frame 10: ICMP
Down Down Down Down "s" snap     # frame 14: UDP
"w" "nodir/x.bin" Enter snap Esc # a file that cannot be made
Esc Home Down Down Down "s" "w" "out.bin" Enter snap
Esc Esc Esc Esc
"""

# Which snap shows what, for the checks besides the golden comparison.
NAMES = ["text", "text_end", "hex", "detail", "other_pgdn", "other_end", "other_up", "other_home",
         "other_back", "icmp", "udp", "write_error", "written"]


def run(program, cwd, keys, pcap):
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(keys)
    cmd = [program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap", "-f",
           "KESTROVA.INI", "-r", pcap]
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if r.returncode != 0:
        sys.exit("program ended with %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    with open(os.path.join(cwd, "snap"), encoding="utf-8") as f:
        text = f.read()
    return ["\n".join(s.split("\n")[1:]) for s in re.split(r"^--- snap ", text, flags=re.M)[1:]]


def window(screen, cwd):
    """The screen without its key-help line, which shows hints of the whole program, and
    without the run's folder and the capture date in local time."""
    text = "\n".join(screen.split("\n")[:24]).rstrip() + "\n"
    text = text.replace(cwd, "DIR")
    return re.sub(r"\d\d/\d\d/\d\d \d\d:\d\d:\d\d", "mm/dd/yy hh:mm:ss", text)


def tshark_bytes(pcap):
    """The payload of TCP stream 0 as tshark follows it, lost bytes left out; None without tshark."""
    if not shutil.which("tshark"):
        return None
    r = subprocess.run(["tshark", "-r", pcap, "-q", "-z", "follow,tcp,raw,0"],
                       capture_output=True, text=True, timeout=60)
    out = b""
    for line in r.stdout.splitlines():
        chunk = line.strip()
        if not re.fullmatch(r"(?:[0-9a-f]{2})+", chunk):
            continue
        data = bytes.fromhex(chunk)
        if not re.match(rb"\[\d+ bytes missing in capture file\]", data):
            out += data
    return out


def main():
    program, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    fixtures = os.path.join(src, "tests", "fileview", "fixtures")
    golden = os.path.join(fixtures, "golden", "stream.txt")
    pcap = os.path.join(fixtures, "stream.pcap")
    failures = []

    def check(ok, what, screen=""):
        if not ok:
            failures.append(what + ("\n" + screen if screen else ""))

    # Under /tmp whatever TMPDIR says: the golden screens show the path.
    with tempfile.TemporaryDirectory(prefix="kestrova_stream_", dir="/tmp") as cwd:
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(src, "etc", name), cwd)
        shutil.copy(pcap, cwd)
        snaps = run(program, cwd, KEYS, os.path.join(fixtures, "live.pcap"))
        if len(snaps) < len(NAMES):
            sys.exit("expected %d snapshots, got %d" % (len(NAMES), len(snaps)))
        s = dict(zip(NAMES, snaps))
        text = "".join("--- %s ---\n%s" % (n, window(s[n], cwd)) for n in NAMES if n != "detail")
        if os.environ.get("KESTROVA_REGEN_GOLDEN"):
            with open(golden, "w", encoding="utf-8") as f:
                f.write(text)
        with open(golden, encoding="utf-8") as f:
            want = f.read()
        check(text == want, "the stream window differs from %s:\n%s" % (golden, text))

        check("HTTP/1.1 200 OK" in s["detail"] and "Frame:" in s["detail"],
              "Enter did not go back to frame 8, the top line's", s["detail"])
        check("Not a TCP or UDP frame" in s["icmp"], "no warning on an ICMP frame", s["icmp"])
        check("Can't write 'nodir/x.bin'" in s["write_error"], "no error for a bad file",
              s["write_error"])
        with open(os.path.join(cwd, "out.bin"), "rb") as f:
            written = f.read()
        want_bytes = tshark_bytes(pcap)
        if want_bytes is None:
            print("tshark not found: the written file is not compared", file=sys.stderr)
        else:
            check(written == want_bytes, "W wrote %r, tshark follows %r" % (written, want_bytes))
        check("%d bytes written to out.bin" % len(written) in s["written"],
              "no message after writing", s["written"])
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""kestrova-pcap end to end: round trips, clock wraps, pcapng input, inputs
cut short (every complete frame kept, checked with tshark), standard input
and output, and the refusal of damaged input without leaving an output that
looks complete."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["KESTROVA_PCAP"]
FIXTURES = os.path.join(os.environ["KESTROVA_SOURCE_DIR"], "tests", "fileview", "fixtures")
WRAP_US = 65536 * 54957


def run(*args, stdin=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, stdin=stdin)


def tshark_frames(path):
    """The frames of a capture file as tshark reads them, as hex strings;
    None where tshark is missing."""
    if shutil.which("tshark") is None:
        return None
    r = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.len"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return [int(n) for n in r.stdout.split()]


def pcap_records(path):
    """(seconds, microseconds, frame bytes) of each record of a classic pcap."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    assert magic == 0xA1B2C3D4, hex(magic)
    assert struct.unpack_from("<I", data, 20)[0] == 1  # Ethernet
    out, off = [], 24
    while off < len(data):
        sec, usec, incl, orig = struct.unpack_from("<IIII", data, off)
        off += 16
        out.append((sec, usec, data[off:off + incl]))
        off += incl
    return out


def write_pcap(path, records):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for sec, usec, frame in records:
            f.write(struct.pack("<IIII", sec, usec, len(frame), len(frame)))
            f.write(frame)


def frame(n, fill):
    head = bytes.fromhex("020000000002020000000001") + b"\x08\x00"
    return head + bytes([fill]) * (n - len(head))


class PcapTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrova-pcap-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def convert(self, verb, src, dst):
        r = run(verb, src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_round_trip_of_a_real_capture_keeps_every_frame(self):
        src = os.path.join(FIXTURES, "live.pcap")
        out = self.convert("import", src, self.path("live.dmp"))
        self.assertIn("skipped", out)
        self.convert("export", self.path("live.dmp"), self.path("back.pcap"))
        before = subprocess.run(["tcpdump", "-r", src, "-tt", "-nn", "-x"], capture_output=True,
                                text=True).stdout
        after = pcap_records(self.path("back.pcap"))
        self.assertEqual([r[2] for r in after], [r[2] for r in pcap_records(src)])
        # tshark reads the exported file and sees the same frames at the same
        # times of day, to the microsecond (the first one too: the dump's
        # date has whole seconds only).
        fields = ["-T", "fields", "-e", "frame.len", "-e", "frame.time_epoch"]
        want = subprocess.run(["tshark", "-r", src] + fields, capture_output=True, text=True)
        shown = subprocess.run(["tshark", "-r", self.path("back.pcap")] + fields,
                               capture_output=True, text=True)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout.split(), want.stdout.split())
        self.assertEqual(len(shown.stdout.split()), 2 * len(after))
        self.assertTrue(before)

    def test_spacing_survives_the_hourly_wrap_of_the_clock(self):
        # Frames 0 s, 50 min, 100 min and 150 min apart cross the wrap twice.
        base = 1700000000
        times = [(base, 0), (base + 3000, 250000), (base + 6000, 500000), (base + 9000, 999999)]
        write_pcap(self.path("long.pcap"), [(s, u, frame(60, i)) for i, (s, u) in enumerate(times)])
        self.convert("import", self.path("long.pcap"), self.path("long.dmp"))
        stamps = []
        with open(self.path("long.dmp"), "rb") as f:
            data = f.read()
        off = 63
        while off < len(data):
            length = struct.unpack_from("<H", data, off + 1)[0]
            if data[off] == 0xF8:
                stamps.append(struct.unpack_from("<I", data, off + 5)[0])
            off += length
        self.assertTrue(any(b < a for a, b in zip(stamps, stamps[1:])), stamps)
        self.assertTrue(all(t < WRAP_US for t in stamps))
        self.convert("export", self.path("long.dmp"), self.path("long2.pcap"))
        back = pcap_records(self.path("long2.pcap"))
        rel = [(s - back[0][0]) * 1000000 + u - back[0][1] for s, u, _ in back]
        want = [(s - base) * 1000000 + u for s, u in times]
        self.assertEqual(rel, want)

    def test_a_small_step_back_in_time_stays_a_step_back(self):
        # Frames of two devices (or both directions) may reach the dump a few
        # milliseconds out of order; only a long step back is the clock's wrap.
        base = 1700000000
        times = [(base, 500000), (base, 503000), (base, 500500), (base + 3000, 0)]
        write_pcap(self.path("back.pcap"), [(s, u, frame(60, i)) for i, (s, u) in enumerate(times)])
        self.convert("import", self.path("back.pcap"), self.path("back.dmp"))
        self.convert("export", self.path("back.dmp"), self.path("back2.pcap"))
        back = pcap_records(self.path("back2.pcap"))
        rel = [(s - back[0][0]) * 1000000 + u - back[0][1] for s, u, _ in back]
        self.assertEqual(rel, [(s - base) * 1000000 + u - 500000 for s, u in times])

    def test_long_gaps_and_long_steps_back_keep_their_time_of_day(self):
        # What the wrapping clock alone cannot tell (a gap of the wrap or
        # more, a step back of a minute or more, as between two sections of
        # a pcapng file) is exported at its own time of day all the same.
        base = 1700000000
        cases = {
            "two hours": [(base, 0), (base + 7200, 250000), (base + 7200, 260000)],
            "one wrap": [(base, 0), (base + WRAP_US // 1000000, WRAP_US % 1000000), (base + 3602, 0)],
            "back 100 s": [(base + 100, 0), (base, 500000), (base, 600000), (base + 100, 5)],
        }
        for name, times in cases.items():
            with self.subTest(name):
                records = [(s, u, frame(60, i)) for i, (s, u) in enumerate(times)]
                write_pcap(self.path("gap.pcap"), records)
                self.convert("import", self.path("gap.pcap"), self.path("gap.dmp"))
                self.convert("export", self.path("gap.dmp"), self.path("gap2.pcap"))
                self.assertEqual(pcap_records(self.path("gap2.pcap")), records)

    def test_far_off_stamps_are_held_not_overflowed(self):
        # pcapng stamps of 64 bits: seconds far beyond what microseconds
        # since 1970 can count, before and after the year 1970.
        out = struct.pack("<IIIHHqI", 0x0A0D0D0A, 28, 0x1A2B3C4D, 1, 0, -1, 28)
        out += struct.pack("<IIHHII", 1, 20, 1, 0, 65535, 20)
        for stamp in (0xFFFFFFFFFFFFFFFF, 1, 0x7FFFFFFFFFFFFFFF):
            f = frame(60, 1)
            out += struct.pack("<IIIIIII", 6, 32 + 60, 0, stamp >> 32, stamp & 0xFFFFFFFF, 60, 60)
            out += f + struct.pack("<I", 32 + 60)
        with open(self.path("far.pcapng"), "wb") as f:
            f.write(out)
        self.assertIn("3 frames written", self.convert("import", self.path("far.pcapng"),
                                                       self.path("far.dmp")))
        self.convert("export", self.path("far.dmp"), self.path("far.pcap"))
        self.assertEqual(len(pcap_records(self.path("far.pcap"))), 3)

    def test_pcapng_input_and_long_frames_skipped(self):
        recs = [(1700000000, i, frame(n, i)) for i, n in enumerate((60, 1514, 1600, 100))]
        write_pcap(self.path("in.pcap"), recs)
        ng = self.path("in.pcapng")
        subprocess.run(["editcap", "-F", "pcapng", self.path("in.pcap"), ng], check=True)
        out = self.convert("import", ng, self.path("ng.dmp"))
        self.assertIn("3 frames written", out)
        self.assertIn("1 skipped", out)
        self.convert("export", self.path("ng.dmp"), self.path("ng.pcap"))
        self.assertEqual([r[2] for r in pcap_records(self.path("ng.pcap"))],
                         [recs[0][2], recs[1][2], recs[3][2]])

    def test_bad_input_is_refused_and_leaves_no_output(self):
        write_pcap(self.path("ok.pcap"), [(1700000000, i, frame(300, i)) for i in range(5)])
        with open(self.path("ok.pcap"), "rb") as f:
            whole = f.read()
        with open(self.path("cut.pcap"), "wb") as f:
            f.write(whole[:-100])
        self.convert("import", self.path("ok.pcap"), self.path("ok.dmp"))
        with open(self.path("ok.dmp"), "rb") as f:
            dump = f.read()
        with open(self.path("cut.dmp"), "wb") as f:
            f.write(dump[:-50])
        with open(self.path("text.txt"), "w") as f:
            f.write("hello\n")
        # verb, input, output, the reason given
        cases = [
            ("import", self.path("missing.pcap"), self.path("a.dmp"), "No such file or directory"),
            ("import", self.path("ok.dmp"), self.path("c.dmp"), "a Kestrova dump file, not a pcap"),
            ("import", self.path("text.txt"), self.path("g.dmp"), "not a pcap or pcapng file"),
            ("export", self.path("missing.dmp"), self.path("d.pcap"), "No such file or directory"),
            ("export", self.path("ok.pcap"), self.path("h.pcap"), "not a Kestrova dump file"),
        ]
        for verb, src, dst, why in cases:
            with self.subTest(verb=verb, src=os.path.basename(src)):
                r = run(verb, src, dst)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "kestrova-pcap: %s: %s" % (src, r.stderr.split(": ", 2)[2]))
                self.assertIn(why, r.stderr)
                self.assertEqual(r.stderr.count(os.path.basename(src)), 1, r.stderr)
                self.assertFalse(os.path.exists(dst))
        leftovers = [n for n in os.listdir(self.dir) if ".tmp-" in n]
        self.assertEqual(leftovers, [])

    def test_damaged_inputs_keep_every_frame_before_the_damage(self):
        # A dump whose third frame record has an impossible length, and a pcap
        # whose third record claims more bytes than any frame has: as editcap,
        # the frames before the damage are written, and the place is named.
        write_pcap(self.path("ok.pcap"), [(1700000000, i, frame(300, i)) for i in range(5)])
        self.convert("import", self.path("ok.pcap"), self.path("ok.dmp"))
        with open(self.path("ok.dmp"), "rb") as f:
            dump = f.read()
        third = 63 + 15 + 2 * 321  # the clock origin record, then frame records of 321 bytes
        self.assertEqual(dump[third], 0xF8)
        with open(self.path("bad.dmp"), "wb") as f:
            f.write(dump[:third] + b"\xf8\x02\x00" + dump[third + 3:])
        with open(self.path("ok.pcap"), "rb") as f:
            whole = bytearray(f.read())
        caplen = 24 + 2 * (16 + 300) + 8
        whole[caplen:caplen + 4] = (0x7FFFFFFF).to_bytes(4, "little")
        with open(self.path("bad.pcap"), "wb") as f:
            f.write(whole)
        cases = [
            ("export", "bad.dmp", "bad.out.pcap",
             "damaged dump file: the record after frame 2 (at byte %d) cannot be read; "
             "the 2 frames before it are written" % third),
            ("import", "bad.pcap", "bad.out.dmp", "damaged after frame 2"),
        ]
        for verb, src, dst, why in cases:
            with self.subTest(verb=verb):
                r = run(verb, self.path(src), self.path(dst))
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertIn("2 frames written", r.stdout + r.stderr)
        lens = tshark_frames(self.path("bad.out.pcap"))
        if lens is not None:
            self.assertEqual(lens, [300, 300])
        self.convert("export", self.path("bad.out.dmp"), self.path("again.pcap"))
        if lens is not None:
            self.assertEqual(tshark_frames(self.path("again.pcap")), [300, 300])

    def test_inputs_cut_short_keep_every_complete_frame(self):
        recs = [(1700000000, i, frame(300 + i, i)) for i in range(5)]
        write_pcap(self.path("ok.pcap"), recs)
        with open(self.path("ok.pcap"), "rb") as f:
            whole = f.read()
        self.convert("import", self.path("ok.pcap"), self.path("ok.dmp"))
        with open(self.path("ok.dmp"), "rb") as f:
            dump = f.read()
        # A pcap whose last frame is cut (tcpdump killed), one cut inside a
        # record header, a dump whose last record is cut (the monitor killed).
        for name, data, verb in (("cut.pcap", whole[:-100], "import"),
                                 ("head.pcap", whole[:-(304 + 8)], "import"),
                                 ("cut.dmp", dump[:-50], "export")):
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                out = self.path(name + ".out")
                r = run(verb, self.path(name), out)
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn("%s: cut short: the file ends at byte %d, inside frame 5"
                              % (self.path(name), len(data)), r.stderr)
                self.assertIn("4 frames written", r.stdout)
                pcap = out
                if verb == "import":
                    pcap = out + ".pcap"
                    self.convert("export", out, pcap)
                self.assertEqual([x[2] for x in pcap_records(pcap)], [x[2] for x in recs[:4]])
                shown = tshark_frames(pcap)
                if shown is not None:
                    self.assertEqual(shown, [len(x[2]) for x in recs[:4]])

    def test_standard_input_and_output(self):
        recs = [(1700000000, i, frame(100 + i, i)) for i in range(3)]
        write_pcap(self.path("ok.pcap"), recs)
        with open(self.path("ok.pcap"), "rb") as src:
            dump = subprocess.run([TOOL, "import", "-", "-"], stdin=src, capture_output=True)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertIn(b"3 frames written to standard output", dump.stderr)
        back = subprocess.run([TOOL, "export", "-", "-"], input=dump.stdout, capture_output=True)
        self.assertEqual(back.returncode, 0, back.stderr)
        with open(self.path("back.pcap"), "wb") as f:
            f.write(back.stdout)
        self.assertEqual([x[2] for x in pcap_records(self.path("back.pcap"))], [x[2] for x in recs])
        cut = subprocess.run([TOOL, "export", "-", self.path("c.pcap")], input=dump.stdout[:-20],
                             capture_output=True, text=False)
        self.assertEqual(cut.returncode, 3)
        self.assertIn(b"standard input: cut short", cut.stderr)
        self.assertEqual([], [n for n in os.listdir(self.dir) if ".tmp-" in n])

    def test_help_version_and_link_types_without_a_name(self):
        r = run("--help")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("Usage: kestrova-pcap export", r.stdout)
        self.assertIn("3 the input is cut", r.stdout)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("kestrova-pcap "), r.stdout)
        with open(self.path("usr.pcap"), "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        r = run("import", self.path("usr.pcap"), self.path("usr.dmp"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a capture of Ethernet frames (link type 147)", r.stderr)

    def test_outputs_are_private_and_a_planted_link_is_refused(self):
        write_pcap(self.path("ok.pcap"), [(1700000000, i, frame(100, i)) for i in range(3)])
        self.convert("import", self.path("ok.pcap"), self.path("ok.dmp"))
        os.umask(0o022)
        for verb, src, ext in (("import", "ok.pcap", "dmp"), ("export", "ok.dmp", "pcap")):
            with self.subTest(verb=verb):
                out = self.path("out." + ext)
                self.convert(verb, self.path(src), out)
                self.assertEqual(os.stat(out).st_mode & 0o777, 0o600)
                victim, link = self.path("victim-" + verb), self.path("link." + ext)
                with open(victim, "w") as f:
                    f.write("precious")
                os.symlink(victim, link)
                r = run(verb, self.path(src), link)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(link + ": is a symbolic link, not followed", r.stderr)
                with open(victim) as f:
                    self.assertEqual(f.read(), "precious")
                self.assertTrue(os.path.islink(link))
        self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [])

    def test_wrong_arguments(self):
        for args in ([], ["export", "x"], ["convert", "a", "b"], ["--bogus"]):
            r = run(*args)
            self.assertEqual(r.returncode, 2)
            self.assertIn("Usage: kestrova-pcap", r.stderr)
            self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()

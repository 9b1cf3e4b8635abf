#!/usr/bin/python3
"""Every way out of the real program on a pseudo-terminal: SIGQUIT (and the
other quit signals, SIGUSR1 among them) in the middle of a capture; a write
past a file-size limit (SIGXFSZ, ignored: the capture stops on the write
error, whose box waits until a quit signal ends the program with exit 1 and
the cause); a dump file on a named pipe whose reader leaves (a write error,
"Broken pipe", not death by SIGPIPE); and a replay of a file with no frame
and loop=0 that ends by itself when the key script is used up. Each must give
the terminal back as it was (modes and main screen), say on standard error
how many frames were written and missed, and leave a dump file of complete
records. After SIGKILL the export still takes every complete record.
    ending_e2e.py KESTROVA KESTROVA_PCAP SOURCE_DIR"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

PROGRAM, TOOL, SRC = (os.path.abspath(a) for a in sys.argv[1:4])
FIXTURE = os.path.join(SRC, "tests", "fileview", "fixtures", "live.pcap")
# Limits far off; the capture then runs until the case ends it.
LIMITS = 'Enter "99999999" Enter Down Enter "99999999" Enter Esc'


def run(cwd, args, keys, signals=(), fsize=None, timeout=20):
    """Runs the program on a new pseudo-terminal; sends each (delay, signal).
    Gives the exit status, all it wrote to the terminal, and whether the
    terminal's modes were as before when it ended."""
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(keys)
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)

    def limit():
        os.setsid()
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    p = subprocess.Popen([PROGRAM, "--pw-keys", "keys", "-f", "KESTROVA.INI", *args], cwd=cwd,
                         stdin=slave, stdout=slave, stderr=slave, env=env, preexec_fn=limit)
    out = b""
    start = time.monotonic()
    pending = sorted(signals)
    os.set_blocking(master, False)
    while p.poll() is None and time.monotonic() - start < timeout:
        if pending and time.monotonic() - start >= pending[0][0]:
            p.send_signal(pending.pop(0)[1])
        try:
            out += os.read(master, 65536)
        except (BlockingIOError, OSError):
            time.sleep(0.02)
    if p.poll() is None:
        p.kill()
        p.wait()
    try:
        while True:
            out += os.read(master, 65536)
    except (BlockingIOError, OSError):
        pass
    restored = termios.tcgetattr(slave) == before
    os.close(master)
    os.close(slave)
    return p.returncode, out, restored


def records(dump, cut=False):
    """The frames of a dump as its export gives them; None when it fails (a
    last record cut short, status 3, is allowed when cut is set)."""
    back = dump + ".pcap"
    r = subprocess.run([TOOL, "export", dump, back], capture_output=True, text=True)
    if r.returncode not in ((0, 3) if cut else (0,)):
        return None
    data = open(back, "rb").read()
    n, off = 0, 24
    while off < len(data):
        off += 16 + struct.unpack_from("<I", data, off + 8)[0]
        n += 1
    return n


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="kestrova_end_") as cwd:
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(SRC, "etc", name), cwd)
        header_only = os.path.join(cwd, "header.pcap")
        with open(header_only, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        endless = FIXTURE + ",rate=2000,loop=0"
        cases = [
            # what, arguments, keys, signals, file-size limit, log line wanted
            ("SIGQUIT during a capture", ["-r", endless], LIMITS + " wait:20000",
             [(1.5, signal.SIGQUIT)], None, None),
            ("SIGHUP during a capture", ["-r", endless], LIMITS + " wait:20000",
             [(1.5, signal.SIGHUP)], None, None),
            ("a write past the file-size limit", ["-r", endless], LIMITS + " wait:20000",
             [(2.5, signal.SIGTERM)], 40000, "Can't write dump file pktcapt.dmp: File too large"),
            ("a header-only replay with loop=0", ["-r", header_only + ",loop=0"],
             "wait:500", [], None, "replay of %s ended: no frame in the file" % header_only),
            ("SIGUSR1 during a capture", ["-r", endless], LIMITS + " wait:20000",
             [(1.5, signal.SIGUSR1)], None, None),
            ("a named pipe whose reader leaves", ["-r", endless, "-w", "pipe"],
             LIMITS + " wait:20000", [(2.5, signal.SIGTERM)], None,
             "Can't write dump file pipe: Broken pipe"),
        ]
        fifo = os.path.join(cwd, "pipe")
        os.mkfifo(fifo)
        for what, args, keys, signals, fsize, logged in cases:
            reader = None
            if "pipe" in args:
                # Reads the file's start, then leaves while the capture writes on.
                reader = subprocess.Popen(["head", "-c", "4096", fifo], stdout=subprocess.DEVNULL)
            for name in ("pktcapt.dmp", "kestrova.err"):
                if os.path.exists(os.path.join(cwd, name)):
                    os.remove(os.path.join(cwd, name))
            began = time.monotonic()
            status, out, restored = run(cwd, args, keys, signals, fsize)
            took = time.monotonic() - began
            if reader:
                reader.wait(timeout=10)
            # A write error's run ends with 1, its cause and the counts after
            # the terminal is back.
            wanted = 1 if logged and "Can't write" in logged else 0
            if wanted and ("kestrova: " + logged).encode() not in out[out.rfind(b"\x1b[?1049l"):]:
                failures.append("%s: the cause is not on standard error" % what)
            if signals and b" frames written, " not in out[out.rfind(b"\x1b[?1049l"):]:
                failures.append("%s: no frame counts on standard error" % what)
            if status != wanted:
                failures.append("%s: exit status %s, wanted %s" % (what, status, wanted))
            if not restored:
                failures.append("%s: the terminal's modes were not given back" % what)
            entered, left = out.rfind(b"\x1b[?1049h"), out.rfind(b"\x1b[?1049l")
            if entered < 0 or left < entered:
                failures.append("%s: the main screen was not given back" % what)
            if signals and took > signals[-1][0] + 1.5:
                failures.append("%s: took %.1f s to end after the signal" % (what, took))
            log = open(os.path.join(cwd, "kestrova.err"), errors="replace").read()
            # The log may quote frames: only its owner reads it.
            mode = os.stat(os.path.join(cwd, "kestrova.err")).st_mode & 0o777
            if mode & 0o077:
                failures.append("%s: the log file's mode is %o" % (what, mode))
            if logged and logged not in log:
                failures.append("%s: the log lacks %r:\n%s" % (what, logged, log))
            dump = os.path.join(cwd, "pktcapt.dmp")
            frames = records(dump) if os.path.exists(dump) else 0
            if frames is None or (signals and frames == 0 and not reader):
                failures.append("%s: the dump file is %s" % (
                    what, "damaged" if frames is None else "empty"))
            if fsize is not None and os.path.getsize(dump) > fsize:
                failures.append("%s: the dump file is past the limit" % what)
            print("%s: exit %s in %.1f s, %s frames" % (what, status, took, frames))
        # SIGKILL leaves no way to give the terminal back, but every record
        # written in full is kept, and the export takes them.
        if os.path.exists(os.path.join(cwd, "pktcapt.dmp")):
            os.remove(os.path.join(cwd, "pktcapt.dmp"))
        status, _, _ = run(cwd, ["-r", endless], LIMITS + " wait:20000", [(1.5, signal.SIGKILL)])
        frames = records(os.path.join(cwd, "pktcapt.dmp"), cut=True)
        print("SIGKILL during a capture: exit %s, %s frames kept" % (status, frames))
        if status != -signal.SIGKILL or not frames:
            failures.append("SIGKILL: exit %s, the dump's complete records %s" % (status, frames))
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The real program's command line: exit codes, what goes to standard output
and standard error, and the options that reach the screen.

    cmdline_e2e.py KESTROVA SOURCE_DIR           the table of command lines
    cmdline_e2e.py KESTROVA SOURCE_DIR --netns   -D inside a network namespace
                                                 made here lists its veth pair
                                                 (exit 77, skipped, without root)
"""

import os
import subprocess
import sys
import tempfile

prog, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
config = os.path.join(src, "tests/dp/e2e/KESTROVA.INI")
replay = os.path.join(src, "tests/fileview/fixtures/crafted.pcap")
failures = []


def run(args, cwd, env=None):
    e = dict(os.environ, INIT=os.path.join(src, "etc"))
    e.update(env or {})
    return subprocess.run([prog] + args, cwd=cwd, env=e, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=30)


def check(what, r, code, out=(), err=(), no_out=False):
    if r.returncode != code:
        failures.append("%s: exit %d, wanted %d\n%s" % (what, r.returncode, code, r.stderr))
    for t in out:
        if t not in r.stdout:
            failures.append("%s: %r not on standard output:\n%s" % (what, t, r.stdout))
    for t in err:
        if t not in r.stderr:
            failures.append("%s: %r not on standard error:\n%s" % (what, t, r.stderr))
    if no_out and r.stdout:
        failures.append("%s: standard output not empty:\n%s" % (what, r.stdout))


def netns(tmp):
    if os.geteuid() != 0:
        print("SKIPPED: network namespaces need root")
        sys.exit(77)
    ns, a, b = "kt_cl_%d" % os.getpid(), "ktcla%d" % os.getpid(), "ktclb%d" % os.getpid()
    if subprocess.run(["ip", "netns", "add", ns], capture_output=True).returncode != 0:
        print("SKIPPED: cannot create a network namespace")
        sys.exit(77)
    try:
        subprocess.run(["ip", "-n", ns, "link", "add", a, "type", "veth", "peer", "name", b],
                       check=True)
        subprocess.run(["ip", "-n", ns, "link", "set", a, "up"], check=True)
        r = subprocess.run(["ip", "netns", "exec", ns, prog, "-D"], capture_output=True,
                           text=True, timeout=30)
        check("-D", r, 0, out=["." + a + " [Up", "." + b, ".lo "])
        lines = r.stdout.splitlines()
        if lines and not lines[0].startswith("1."):
            failures.append("-D: not numbered from 1:\n" + r.stdout)
        # Only Ethernet can be captured: the loopback and "any" are marked.
        mark = " (not Ethernet: cannot be captured)"
        for line in lines:
            name = line.split(".", 1)[1].split(" ", 1)[0]
            if name in ("lo", "any", a, b) and (name in ("lo", "any")) != line.endswith(mark):
                failures.append("-D: %s marked wrong:\n%s" % (name, r.stdout))
        # Capturing from them is refused with the link type (libpcap gives
        # the loopback as EN10MB, so it is told by the kernel's kind).
        for ifname, link in (("lo", "loopback"), ("any", "LINUX_SLL")):
            r = subprocess.run(["ip", "netns", "exec", ns, prog, "--pw-headless", "-f", config,
                                "-i", ifname], cwd=tmp, capture_output=True, text=True,
                               timeout=30, stdin=subprocess.DEVNULL)
            check("-i " + ifname, r, 1, err=[
                "kestrova: no capture source could be opened",
                "%s: not an Ethernet interface (link type %s)" % (ifname, link)])
    finally:
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def table(tmp):
    usage = "Usage: kestrova "
    # args, exit code, on standard output, on standard error, standard output empty
    cases = [
        (["--help"], 0, [usage, "-w FILE", "Exit status"], [], False),
        (["-h", "--pw-headless"], 0, [usage], [], False),
        (["--version"], 0, ["kestrova "], [], False),
        (["-x"], 2, [], ["kestrova: unknown option -x", usage], True),
        (["--pw-headless", "-r", replay, "-k", "5", "tcp"], 2, [],
         ["unknown option -k", usage], True),
        (["--pw-headless", "-r", replay, "-c", "0"], 2, [],
         ["-c wants a number of frames, 1 to 999999999: 0", usage], True),
        (["--pw-headless", "-r", replay + ",stamp=now"], 2, [],
         ["bad value in 'stamp=now' (recorded or arrival)", usage], True),
        (["--pw-headless", "-f"], 2, [], ["option -f needs a value (CONFIG)", usage], True),
        (["--pw-headless", "-w", "x" * 80], 2, [], ["dump file name longer than 79"], True),
        # A source's options are read with the command line, before the
        # terminal is taken.
        (["--pw-headless", "-r", replay + ",rate=abc"], 2, [], ["bad value in 'rate=abc'", usage], True),
        (["--pw-headless", "-r", replay + ",loop=-1"], 2, [], ["bad value in 'loop=-1'", usage], True),
        (["--pw-headless", "-r", replay + ",rate=0"], 2, [],
         ["rate must be 1 or more frames per second: " + replay, usage], True),
        (["--pw-headless", "-r", replay + ",bogus=1"], 2, [],
         ["unknown driver option 'bogus=1'", usage], True),
        (["--pw-headless", "-i", "kt_nosuch0,dir=up"], 2, [], ["bad direction in 'dir=up'", usage], True),
        (["--pw-headless"] + ["-r", replay] * 4 + ["-i", "kt_nosuch0"], 2, [],
         ["more than 4 sources (-i and -r), at most 4 are used: kt_nosuch0", usage], True),
    ]
    for args, code, out, err, quiet in cases:
        check(" ".join(args)[:60], run(args, tmp), code, out, err, quiet)

    # Start-up failures: the cause on standard error after the terminal is
    # back (and in the Errors window and log before), exit code 1.
    base = open(config).read()
    def conf(name, text):
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
        return name
    os.mkdir(os.path.join(tmp, "folder.ini"))
    pools = conf("pools.ini", base.replace("COUNTSMALL = 300", "COUNTSMALL = 9999"))
    nobuf = conf("nobuf.ini", base.replace("numberbuffers = 16", "numberbuffers = 1"))
    # Values read whole and refused by name: too large, not a number, too long.
    large = conf("large.ini", base.replace("COUNTSMALL = 300", "COUNTSMALL = 20000"))
    noblocks = conf("noblocks.ini", base.replace("numberbuffers = 16", "numberbuffers = 0"))
    longname = conf("longname.ini", base.replace("[ERRORS]\n", "[ERRORS]\nErrorFile = " + "x" * 300 + "\n"))
    badlimit = conf("badlimit.ini", base.replace("[PktCapt]\n", "[PktCapt]\nMaxRuntime = -5\n"))
    fifth = conf("fifth.ini", base.replace("[DRIVERS]\n", "[DRIVERS]\n" + "".join(
        "0x6%d = file:%s\n" % (i, replay) for i in range(5))))
    with open(os.path.join(tmp, "esc"), "w") as f:
        f.write('until:"Max. runtime" Esc wait:200\n')
    kit = ["--pw-headless", "--pw-keys", "esc"]
    # A failure before the Capture menu: its box takes Enter, nothing else comes.
    with open(os.path.join(tmp, "enter"), "w") as f:
        f.write('Enter\n')
    early = ["--pw-headless", "--pw-keys", "enter"]
    failing = [
        (["-f", "folder.ini", "-r", replay], "Can not read the configuration file",
         "Configuration file folder.ini: Is a directory"),
        (["-f", pools, "-r", replay], "Can not initialize dispatcher",
         "[DISPATCHER] COUNTSMALL = 9999: 1 to 3611 buffers"),
        (["-f", large, "-r", replay], "Can not initialize dispatcher",
         "large.ini line 16: [DISPATCHER] COUNTSMALL = 20000: 1 to 3611 buffers"),
        (["-f", noblocks, "-r", replay], "Can not initialize buffers",
         "[BUFFER] NumberBuffers = 0: 1 to 32767 blocks"),
        (["-f", longname, "-r", replay], "Can not initialize errors",
         "[ERRORS] ErrorFile = " + "x" * 80 + "...: too long; a line holds at most 254 characters"),
        (["-f", nobuf, "-r", replay], "Can not initialize dispatcher",
         "does not fit the 65521 bytes free of [BUFFER]"),
        (["-f", badlimit, "-r", replay], "Can not initialize dispatcher",
         "[PktCapt] MaxRuntime = -5: 0 (no limit) to 999999999 seconds"),
        (["-f", fifth], "Can not initialize dispatcher",
         "Packet driver 0x64: more than 4 drivers, at most 4 are used"),
        (["-f", config, "-r", replay, "-w", "/nonexistent/x.dmp"], "Can not start the applications",
         "Can't create dump file /nonexistent/x.dmp: No such file or directory"),
        (["-f", config, "-r", replay, "-w", "/dev/full"], "Can not start the applications",
         "Can't write dump file /dev/full: No space left on device"),
        # Every source named fails: no box to dismiss, as tcpdump ends.
        (["-f", config, "-r", "missing.pcap", "-i", "kt_nosuch0"],
         "no capture source could be opened",
         "(file:missing.pcap) not loaded: missing.pcap: No such file or directory\n"
         "5: Critical: Packet driver 0x61 (live:kt_nosuch0) not loaded: kt_nosuch0: no such device"),
    ]
    for args, message, cause in failing:
        keys = kit if "-w" in args else early
        check(" ".join(args)[-60:], run(keys + args, tmp), 1, [],
              ["kestrova: " + message + "\n", cause], True)

    # A source that fails beside one that works: a warning box names it
    # before the Capture menu, and the capture runs on the other.
    with open(os.path.join(tmp, "box"), "w") as f:
        f.write('until:"Warning" snap Enter until:"Max. runtime" Esc until:"replay finished" snap\n')
    r = run(["--pw-headless", "--pw-keys", "box", "--pw-snap", "boxsnap", "-f", config,
             "-r", replay, "-r", "missing.pcap", "-w", "box.dmp"], tmp)
    check("a failing source beside a working one", r, 0)
    snaps = open(os.path.join(tmp, "boxsnap")).read().split("--- snap ")
    if len(snaps) < 3 or "(file:missing.pcap) not loaded: │" not in snaps[1] \
            or "│ missing.pcap: No such file or directory" not in snaps[1]:
        failures.append("no warning box for the failing source:\n" + "".join(snaps[1:2]))
    elif "file:crafted.pcap ended" not in snaps[2]:
        failures.append("the capture did not run on the other source:\n" + snaps[2])

    # -w names the dump file: the Capture menu's field and the status window
    # show it, and the capture is written there.
    with open(os.path.join(tmp, "keys"), "w") as f:
        f.write('until:"Max. runtime" Down Down Down Enter until:"mine.dmp" Esc Esc\n'
                'until:"Dumpfile: mine.dmp" snap Esc until:"Quit" End Enter\n')
    r = run(["--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap", "-f", config,
             "-r", replay, "-w", "mine.dmp"], tmp)
    check("-w", r, 0)
    dump = os.path.join(tmp, "mine.dmp")
    if not os.path.exists(dump) or b"FRAME dumpfile" not in open(dump, "rb").read(64):
        failures.append("-w: no dump file mine.dmp")
    if os.path.exists(os.path.join(tmp, "pktcapt.dmp")):
        failures.append("-w: the built-in pktcapt.dmp was written as well")

    # -W alone makes no series, as tcpdump takes it: the file -w names, with
    # the built-in size limit.
    with open(os.path.join(tmp, "keys"), "w") as f:
        f.write('until:"Max. runtime" Esc until:"State: stopped" snap Esc until:"Quit" End Enter\n')
    r = run(["--pw-headless", "--pw-keys", "keys", "--pw-snap", "wsnap", "-f", config,
             "-r", replay, "-w", "alone.dmp", "-W", "3"], tmp)
    check("-W alone", r, 0)
    shown = open(os.path.join(tmp, "wsnap")).read()
    if (not os.path.exists(os.path.join(tmp, "alone.dmp"))
            or os.path.exists(os.path.join(tmp, "alone-00001.dmp"))
            or "Dumpfile: alone.dmp " not in shown or "Max: 10240" not in shown):
        failures.append("-W alone made a series:\n" + shown)


with tempfile.TemporaryDirectory() as tmp:
    if "--netns" in sys.argv[3:]:
        netns(tmp)
    else:
        table(tmp)
for f in failures:
    print("FAIL:", f)
print("PASS" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)

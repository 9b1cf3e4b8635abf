#!/usr/bin/env python3
"""Traffic's IPFIX export against a real collector and a real exporter.

    e2e_ipfix.py PROGRAM SOURCE_DIR

Inside a network namespace of its own (loopback only), two nfcapd collectors
listen on 127.0.0.1; the program replays each capture headless with --ipfix
to the first, softflowd reads the same capture and exports IPFIX to the
second. nfdump's reading of both files must hold the same flows with the same
packets and bytes per 5-tuple, and tshark's IPFIX dissector must read the
captured export with no malformed or erroneous field. The replay runs at full
speed, yet each 5-tuple's first and last times must be softflowd's, the
capture's recorded ones, within a millisecond. Exit code 77 (skipped)
without root, namespaces or the tools.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import netns_e2e  # noqa: E402
TOOLS = ("nfcapd", "nfdump", "softflowd", "tshark", "tcpdump", "ip")
# Each capture with the [Traffic] lines of its run: crafted.pcap in messages
# of at most 300 bytes, each with the templates.
FIXTURES = (("live.pcap", ""), ("net6.pcap", ""),
            ("crafted.pcap", "IPFIXMTU = 300\nIPFIXTEMPLATEMESSAGES = 1\n"))
# Start the replay (leave the Capture menu), then show Traffic and read its
# Load view's export line.
KEYS = ('until:"Max. runtime" Esc\nwait:1500\n'
        'Esc until:"Quit" End Up Enter until:"Action" Enter Esc Esc Tab\n'
        'until:"IPFIX to" snap\n')
STATUS = re.compile(r"IPFIX to 127\.0\.0\.1:%d: [\d,]+ records, 0 failed" % 4739)
PORT_OURS, PORT_PEER = 4739, 9996
# Where softflowd reads the frames otherwise, per fixture: (ours, softflowd).
# It does not step over VLAN tags (net6.pcap's frames behind 802.1Q and
# 802.1ad tags are no flows to it), and gives an IPv6 datagram's later
# fragment protocol 0 where its fragment header says UDP.
KNOWN = {
    "net6.pcap": {
        ("17", "10.79.0.1", "4444", "10.79.0.2", "9"): ((1, 41), None),
        ("17", "fd00:77::1", "4445", "fd00:77::2", "9"): ((1, 64), None),
        ("17", "fd00:77::1", "0", "fd00:77::2", "0"): ((1, 608), None),
        ("0", "fd00:77::1", "0", "fd00:77::2", "0"): (None, (1, 608)),
    },
}


def sh(ns, *cmd, **kw):
    return subprocess.run(["ip", "netns", "exec", ns, *cmd], capture_output=True, timeout=30, **kw)


def start(ns, *cmd, **kw):
    return subprocess.Popen(["ip", "netns", "exec", ns, "timeout", "60", *cmd],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def ms(text):
    """nfdump's "2026-12-22 04:55:10.167" in milliseconds (local time, as it
    prints both collectors' flows; its %tsr and %ter garble the fraction)."""
    return round(datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp() * 1000)


def same_times(ours, peer):
    """The first and last times within a millisecond. softflowd sends its
    times against its uptime in 32 bits of milliseconds, which nfdump turns
    back into times 2^32 ms off for a capture far from the moment it runs,
    and shows as first what is its last: compared as a pair, modulo 2^32."""
    def close(x, y):
        d = (x - y) % (1 << 32)
        return d <= 1 or d >= (1 << 32) - 1
    return all(map(close, sorted(ours), sorted(peer, key=lambda t: t % (1 << 32))))


def flows(dirname, times=None):
    """nfdump's flows of the files in dirname, summed per 5-tuple:
    {(proto, src, sport, dst, dport): (packets, bytes)}; into times, when
    given, the first and last milliseconds of each 5-tuple's flows."""
    files = sorted(os.path.join(dirname, f) for f in os.listdir(dirname) if f.startswith("nfcapd."))
    out = {}
    for f in files:
        r = subprocess.run(["nfdump", "-r", f, "-q", "-N", "-o",
                            "fmt:%pr|%sa|%sp|%da|%dp|%pkt|%byt|%ts|%te"],
                           capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError("nfdump -r %s: %s" % (f, r.stderr))
        for line in r.stdout.splitlines():
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != 9:
                continue
            key = tuple(cells[:5])
            pk, by = out.get(key, (0, 0))
            out[key] = (pk + int(cells[5]), by + int(cells[6]))
            if times is not None:
                first, last = times.get(key, (ms(cells[7]), ms(cells[8])))
                times[key] = (min(first, ms(cells[7])), max(last, ms(cells[8])))
    return out


def tshark(pcap, port):
    """tshark's complaints about the export captured in pcap, and per
    message the data records and templates it read."""
    base = ["tshark", "-n", "-r", pcap, "-d", "udp.port==%d,cflow" % port]
    bad = subprocess.run(base + ["-Y", "_ws.malformed || _ws.expert.severity >= warning"],
                         capture_output=True, text=True, timeout=60)
    fields = subprocess.run(base + ["-T", "fields", "-E", "occurrence=a", "-e", "cflow.protocol", "-e",
                                    "cflow.template_id"], capture_output=True, text=True, timeout=60)
    messages = []
    for line in fields.stdout.splitlines():
        cells = line.split("\t") + [""]
        messages.append(tuple(len([c for c in cells[i].split(",") if c]) for i in (0, 1)))
    return bad.stdout.strip(), messages


def run_case(ns, program, src, fixture, section, tmp):
    pcap = os.path.join(src, "tests", "fileview", "fixtures", fixture)
    ours, peer = os.path.join(tmp, "ours"), os.path.join(tmp, "peer")
    for d in (ours, peer):
        os.mkdir(d)
    export = os.path.join(tmp, "export.pcap")
    dump = start(ns, "tcpdump", "-n", "-U", "-i", "lo", "-w", export, "udp", "port", str(PORT_OURS))
    cols = [start(ns, "nfcapd", "-b", "127.0.0.1", "-p", str(port), "-w", d, "-t", "3600")
            for port, d in ((PORT_OURS, ours), (PORT_PEER, peer))]
    failures = []
    try:
        # The collectors and the capture are listening once they answer on
        # the loopback; the program needs a moment less than they take.
        subprocess.run(["sleep", "1"], check=True)
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(src, "etc", name), tmp)
        ini = os.path.join(tmp, "KESTROVA.INI")
        with open(ini) as f:
            text = f.read()
        with open(ini, "w") as f:
            f.write(text.replace("\n[Traffic]\n", "\n[Traffic]\n" + section, 1))
        with open(os.path.join(tmp, "keys"), "w") as f:
            f.write(KEYS)
        r = sh(ns, "timeout", "30", program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap",
               "-f", "KESTROVA.INI",
               "-r", pcap + ",rate=max", "--ipfix", "127.0.0.1:%d" % PORT_OURS, cwd=tmp,
               stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            failures.append("%s: program ended with %d: %s" % (fixture, r.returncode, r.stderr[-500:]))
        r = sh(ns, "timeout", "20", "softflowd", "-r", pcap, "-n", "127.0.0.1:%d" % PORT_PEER, "-v", "10",
               cwd=tmp, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            failures.append("%s: softflowd ended with %d" % (fixture, r.returncode))
        subprocess.run(["sleep", "1"], check=True)
    finally:
        for p in cols + [dump]:
            stop(p)
    if failures:
        return failures
    with open(os.path.join(tmp, "snap"), encoding="utf-8") as f:
        if not STATUS.search(f.read()):
            failures.append("%s: the Load view shows no export line" % fixture)
    times_a, times_b = {}, {}
    a, b = flows(ours, times_a), flows(peer, times_b)
    if not b:
        return ["%s: softflowd's collector holds no flow" % fixture]
    known = KNOWN.get(fixture, {})
    for key in sorted(set(a) | set(b) | set(known)):
        if (a.get(key), b.get(key)) != known.get(key, (b.get(key), b.get(key))):
            failures.append("%s: %s: ours %s, softflowd %s" % (fixture, "|".join(key), a.get(key), b.get(key)))
        elif key in a and key in b and not same_times(times_a[key], times_b[key]):
            failures.append("%s: %s: first and last ms ours %s, softflowd %s" % (
                fixture, "|".join(key), times_a[key], times_b[key]))
    bad, messages = tshark(export, PORT_OURS)
    if bad:
        failures.append("%s: tshark finds fault with the export:\n%s" % (fixture, bad))
    records = sum(m[0] for m in messages)
    if records < len(a):
        failures.append("%s: tshark reads %d records, nfdump %d flows" % (fixture, records, len(a)))
    # The templates lead the first message, and every one with one a message.
    if not messages or messages[0][1] != 2 or (section and any(m[1] != 2 for m in messages)):
        failures.append("%s: templates per message %s" % (fixture, [m[1] for m in messages]))
    if section and len(messages) < 2:
        failures.append("%s: %d messages of at most 300 bytes" % (fixture, len(messages)))
    print("%s: %d flows agree, %d messages" % (fixture, len(a), len(messages)))
    return failures


def refusals(ns, program, src, tmp):
    """A target that is not HOST[:PORT] ends the program before it starts:
    on the command line as a usage error, in [Traffic] as a start-up that
    failed."""
    failures = []
    pcap = os.path.join(src, "tests", "fileview", "fixtures", "live.pcap")
    for target in ("127.0.0.1:0", "[::1", "host:99999"):
        r = sh(ns, "timeout", "10", program, "--pw-headless", "-r", pcap, "--ipfix", target, cwd=tmp,
               stdin=subprocess.DEVNULL)
        if r.returncode != 2 or b"--ipfix wants HOST[:PORT]" not in r.stderr:
            failures.append("--ipfix %s: exit %d, %r" % (target, r.returncode, r.stderr[-200:]))
    for name in ("KESTROVA.INI", "DP.INI"):
        shutil.copy(os.path.join(src, "etc", name), tmp)
    ini = os.path.join(tmp, "KESTROVA.INI")
    with open(ini) as f:
        text = f.read()
    with open(ini, "w") as f:
        f.write(text.replace("\n[Traffic]\n", "\n[Traffic]\nIPFIX = 127.0.0.1:70000\n", 1))
    with open(os.path.join(tmp, "keys"), "w") as f:
        f.write('until:"Max. runtime" Esc\nwait:200\n')
    r = sh(ns, "timeout", "20", program, "--pw-headless", "--pw-keys", "keys", "-f", "KESTROVA.INI", "-r", pcap,
           cwd=tmp, stdin=subprocess.DEVNULL)
    with open(os.path.join(tmp, "kestrova.err"), errors="replace") as f:
        log = f.read()
    if r.returncode == 0 or "IPFIX" not in log:
        failures.append("[Traffic] IPFIX = 127.0.0.1:70000: exit %d, log %r" % (r.returncode, log[-300:]))
    return failures


def no_collector(ns, program, src, tmp):
    """With nobody listening, the messages after the first are refused (the
    first one's port unreachable comes back to the socket): the Load view
    counts their records as failed, and the program goes on."""
    pcap = os.path.join(src, "tests", "fileview", "fixtures", "live.pcap")
    for name in ("KESTROVA.INI", "DP.INI"):
        shutil.copy(os.path.join(src, "etc", name), tmp)
    with open(os.path.join(tmp, "keys"), "w") as f:
        f.write(KEYS.replace("wait:1500", "wait:2500"))
    # Each loop ends the TCP connection's two flows with its FIN segments.
    r = sh(ns, "timeout", "30", program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap", "-f",
           "KESTROVA.INI", "-r", pcap + ",rate=100,loop=8", "--ipfix", "127.0.0.1:5555", cwd=tmp,
           stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        return ["no collector: program ended with %d" % r.returncode]
    with open(os.path.join(tmp, "snap"), encoding="utf-8") as f:
        text = f.read()
    if not re.search(r"IPFIX to 127\.0\.0\.1:5555: [\d,]+ records, [1-9][\d,]* failed", text):
        return ["no collector: no failed records on the screen:\n" +
                "\n".join(l for l in text.splitlines() if "IPFIX" in l)]
    return []


def main():
    program, src = netns_e2e.start(__doc__, TOOLS)
    failures = []
    with netns_e2e.namespaces("kipfix%d" % os.getpid()) as (ns,):
        with tempfile.TemporaryDirectory(prefix="ipfix_") as tmp:
            failures += refusals(ns, program, src, tmp)
            failures += no_collector(ns, program, src, tmp)
            for fx, section in FIXTURES:
                case = os.path.join(tmp, fx.split(".")[0])
                os.mkdir(case)
                failures += run_case(ns, program, src, fx, section, case)
    return netns_e2e.report(failures)

if __name__ == "__main__":
    sys.exit(main())

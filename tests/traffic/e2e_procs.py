#!/usr/bin/env python3
"""Traffic's Processes view on live traffic between two network namespaces.

    e2e_procs.py PROGRAM SOURCE_DIR

Two namespaces joined by a veth pair made here: the servers (a UDP sink on
both families, a TCP server on IPv6) in one, the clients and the program,
capturing headless on its end of the pair, in the other. Each client names
itself (its command) and writes its PID and local port; tcpdump captures the
same end. The Processes view's export must show each client with its PID,
command and user, and exactly the frames and bytes out and in that tcpdump
saw of its port, a client that ended half-way through the others' traffic
included; and its rows must add up to the Load view's total.

Two runs: with PROCESSES = 1 the program, started as root with -Z nobody,
keeps the two capabilities that read other users' processes and names the
clients, which run as root; without it, it names only the client run as
nobody, and shows the others' sockets under their user, with no error. A
PROCESSES of neither 0 nor 1 ends the start-up.
Exit code 77 (skipped) without root, namespaces or the tools.
"""

import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import netns_e2e  # noqa: E402
TOOLS = ("ip", "tcpdump", "setpriv")
A_ADDR4, B_ADDR4, A_ADDR6, B_ADDR6 = "10.88.0.1", "10.88.0.2", "fd88::1", "fd88::2"
UDP_PORT, TCP_PORT = 7001, 7002

SERVER = r"""
import select, socket, sys, time
u4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u4.bind(("0.0.0.0", %d))
u6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
u6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1); u6.bind(("::", %d))
t = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); t.bind(("::", %d)); t.listen(4)
open(sys.argv[1], "w").write("ready")
conns, end = [], time.time() + 40
while time.time() < end:
    r, _, _ = select.select([u4, u6, t] + conns, [], [], 0.2)
    for s in r:
        if s is t:
            conns.append(t.accept()[0])
        elif s in conns:
            if not s.recv(65536):
                s.close(); conns.remove(s)
        else:
            s.recv(65536)
""" % (UDP_PORT, UDP_PORT, TCP_PORT)

# A client: names itself, writes "PID PORT", then sends COUNT messages of
# SIZE bytes GAP seconds apart and ends (argv: name, out file, kind, count,
# size, gap).
CLIENT = r"""
import ctypes, os, socket, sys, time
name, out, kind, count, size, gap = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
ctypes.CDLL(None).prctl(15, name.encode(), 0, 0, 0)
if kind == "tcp6":
    s = socket.create_connection(("%s", %d), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
else:
    fam = socket.AF_INET6 if kind == "udp6" else socket.AF_INET
    s = socket.socket(fam, socket.SOCK_DGRAM); s.bind(("::" if kind == "udp6" else "0.0.0.0", 0))
    to = ("%s" if kind == "udp6" else "%s", %d)
with open(out + ".tmp", "w") as f:
    f.write("%%d %%d\n" %% (os.getpid(), s.getsockname()[1]))
os.rename(out + ".tmp", out)
time.sleep(0.3)
for i in range(count):
    if kind == "tcp6":
        s.sendall(b"t" * size)
    else:
        s.sendto(b"u" * size, to)
    time.sleep(gap)
if kind == "tcp6":
    s.shutdown(socket.SHUT_WR); s.recv(1); time.sleep(0.3)
s.close()
""" % (B_ADDR6, TCP_PORT, B_ADDR6, B_ADDR4, UDP_PORT)

# (name, kind, count, size, gap, as nobody): kt-short ends while the others
# still send; kt-end comes last and tells the key script the rest is over.
CLIENTS = [("kt-udp4", "udp4", 40, 100, 0.08, False),
           ("kt-tcp6", "tcp6", 20, 1000, 0.06, False),
           ("kt-short", "udp4", 8, 300, 0.05, False),
           ("kt-own", "udp6", 12, 50, 0.05, True)]
END = ("kt-end", "udp4", 1, 10, 1.0, True)  # lingers: a socket gone before the next dump has no owner

# Leave the Capture menu, show Traffic and give it the keys; the Processes
# view (snap 1 says the program is ready); at the end Traffic stops counting
# (Stop in its Action menu), so that both exports hold the same frames.
KEYS = ('until:"Max. runtime" Esc\nEsc until:"Quit" End Up Enter until:"Action" Enter Esc Esc Tab\n'
        '"w" until:"Processes" snap\n'
        'until:"kt-end":30000 wait:1500\n'
        'Esc until:"Quit" End Up Enter until:"Action" Home Down Down Enter Esc Esc\n'
        '"e" until:"Export to file" "procs.tsv" Enter until:"written to procs.tsv" snap\n'
        '"l" "e" until:"Export to file" "load.tsv" Enter until:"written to load.tsv" snap\n'
        'F2 snap Esc\n')


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, timeout=30, **kw)


def ns_exec(ns, *cmd):
    return ["ip", "netns", "exec", ns, *cmd]


def frames_of(pcap):
    """(src, sport, dst, dport, length) of each IP frame with ports; None
    for the others, with their length."""
    data = open(pcap, "rb").read()
    out, off = [], 24
    while off + 16 <= len(data):
        incl, orig = struct.unpack_from("<II", data, off + 8)
        f = data[off + 16:off + 16 + incl]
        off += 16 + incl
        etype = struct.unpack_from(">H", f, 12)[0]
        if etype == 0x0800:
            ihl = (f[14] & 15) * 4
            proto, src, dst, l4 = f[23], f[26:30], f[30:34], 14 + ihl
        elif etype == 0x86DD:
            proto, src, dst, l4 = f[20], f[22:38], f[38:54], 54
        else:
            out.append((None, orig))
            continue
        if proto in (6, 17):
            sport, dport = struct.unpack_from(">HH", f, l4)
            out.append(((proto, src, sport, dst, dport), orig))
        else:
            out.append((None, orig))
    return out


def start_client(ns, tmp, client, as_nobody):
    name, kind, count, size, gap, _ = client
    out = os.path.join(tmp, name + ".pid")
    cmd = ["python3", "-c", CLIENT, name, out, kind, str(count), str(size), str(gap)]
    if as_nobody:
        cmd = ["setpriv", "--reuid", "nobody", "--regid", str(pwd.getpwnam("nobody").pw_gid),
               "--clear-groups"] + cmd
    p = subprocess.Popen(ns_exec(ns, "timeout", "30", *cmd), stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    for _ in range(100):
        if os.path.exists(out):
            break
        time.sleep(0.05)
    pid, port = map(int, open(out).read().split())
    return p, pid, port


def run(ns_a, ns_b, program, src, tmp, processes):
    """One run; a list of failures."""
    return ["PROCESSES = %d: %s" % (processes, f) for f in check(ns_a, ns_b, program, src, tmp, processes)]


def check(ns_a, ns_b, program, src, tmp, processes):
    failures = []
    for name in ("KESTROVA.INI", "DP.INI"):
        shutil.copy(os.path.join(src, "etc", name), tmp)
    ini = os.path.join(tmp, "KESTROVA.INI")
    text = open(ini).read()
    assert "\n[Traffic]\n" in text
    text = text.replace("\n[Traffic]\n", "\n[Traffic]\nPROCESSES = %d\n" % processes, 1)
    open(ini, "w").write(text)
    open(os.path.join(tmp, "keys"), "w").write(KEYS)
    os.chmod(tmp, 0o777)  # nobody writes the exports and the dump there
    ready = os.path.join(tmp, "server.ready")
    server = subprocess.Popen(ns_exec(ns_b, "timeout", "45", "python3", "-c", SERVER, ready),
                              stderr=subprocess.PIPE, text=True)
    pcap = os.path.join(tmp, "ref.pcap")
    dump = subprocess.Popen(ns_exec(ns_a, "timeout", "40", "tcpdump", "-q", "-U", "-s", "0", "-i",
                                    "kpa", "-w", pcap), stderr=subprocess.PIPE, text=True)
    prog = subprocess.Popen(ns_exec(ns_a, "timeout", "40", program, "--pw-headless", "--pw-keys",
                                    "keys", "--pw-snap", "snap", "-f", "KESTROVA.INI", "-i", "kpa",
                                    "-Z", "nobody"),
                            cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=dict(os.environ, SUDO_UID=""))
    clients = {}
    try:
        snap = os.path.join(tmp, "snap")
        for _ in range(200):
            if os.path.exists(ready) and os.path.exists(snap) and "--- snap 1 ---" in open(snap).read():
                break
            if prog.poll() is not None:
                break
            time.sleep(0.1)
        else:
            return ["the program or the server did not start"]
        if prog.poll() is not None:
            return ["the program ended early: %s" % prog.stderr.read()[-2000:]]
        time.sleep(0.5)  # tcpdump is capturing by now
        procs = []
        for c in CLIENTS:
            p, pid, port = start_client(ns_a, tmp, c, c[5])
            clients[c[0]] = (pid, port, c)
            procs.append(p)
        short = procs[2]
        short.wait(timeout=20)
        if procs[0].poll() is not None:
            failures.append("kt-short did not end before kt-udp4")
        for p in procs:
            p.wait(timeout=20)
        time.sleep(0.3)
        p, pid, port = start_client(ns_a, tmp, END, True)
        clients["kt-end"] = (pid, port, END)
        p.wait(timeout=20)
        out, err = prog.communicate(timeout=45)
        if prog.returncode != 0:
            last = open(os.path.join(tmp, "snap"), encoding="utf-8").read()
            return ["the program ended with %d: %s\n%s" % (prog.returncode, (out + err)[-2000:], last)]
    finally:
        for p in (prog, dump, server):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
    # What tcpdump saw of each client's port.
    want = {}
    for key, length in frames_of(pcap):
        if key is None:
            continue
        proto, s, sport, d, dport = key
        for name, (pid, port, c) in clients.items():
            kind = c[1]
            if (17 if kind.startswith("udp") else 6) != proto:
                continue
            w = want.setdefault(name, [0, 0, 0, 0])
            if sport == port:
                w[0] += 1
                w[1] += length
            elif dport == port:
                w[2] += 1
                w[3] += length
    rows = [l.split("\t") for l in open(os.path.join(tmp, "procs.tsv")).read().splitlines()]
    header, rows = rows[0], rows[1:]
    if header != ["PID", "User", "Command", "Out fr.", "Out bytes", "In fr.", "In bytes", "Bytes/s"]:
        failures.append("header %r" % header)
    for name, (pid, port, c) in clients.items():
        own = c[5]
        named = processes or own
        user = "nobody" if own else "root"
        counts = [str(v) for v in want.get(name, [0, 0, 0, 0])]
        if named:
            got = [r for r in rows if r[0] == str(pid)]
            expect = [str(pid), user, name] + counts
            if len(got) != 1 or got[0][:7] != expect:
                failures.append("%s: rows %r, want %r; every row: %r" % (name, got, expect, rows))
        else:
            if any(r[2] == name or r[0] == str(pid) for r in rows):
                failures.append("%s (root's) is named without the capabilities" % name)
    if not processes:
        # The root clients' sockets: one row of their user, their frames together.
        total = [0, 0, 0, 0]
        for name, (pid, port, c) in clients.items():
            if not c[5]:
                total = [a + b for a, b in zip(total, want.get(name, [0, 0, 0, 0]))]
        got = [r for r in rows if r[0] == "-" and r[1] == "root"]
        if len(got) != 1 or got[0][3:7] != [str(v) for v in total]:
            failures.append("root's sockets: rows %r, want counts %r" % (got, total))
    # The rows add up to the Load view's total.
    load = [l.split("\t") for l in open(os.path.join(tmp, "load.tsv")).read().splitlines()][1]
    frames = sum(int(r[3]) + int(r[5]) for r in rows)
    nbytes = sum(int(r[4]) + int(r[6]) for r in rows)
    if [str(frames), str(nbytes)] != load[5:7]:
        failures.append("rows add up to %d frames, %d bytes; the load is %s" % (frames, nbytes, load[5:7]))
    snaps = open(os.path.join(tmp, "snap"), encoding="utf-8").read()
    info = [s for s in snaps.split("--- snap ") if "Info" in s and "APPLICATION PROGRAMS" in s]
    kept = bool(info) and "CAP_SYS_PTRACE" in info[0]
    if not info:
        failures.append("no Info window")
    if kept != bool(processes):
        failures.append("Info: the capabilities kept %s" % ("shown" if kept else "not shown"))
    if re.search(r"rror", out + err):
        failures.append("errors reported: %s" % (out + err)[-1000:])
    return failures


def refusal(program, src):
    """PROCESSES takes 0 or 1: another value ends the start-up with its line named."""
    with tempfile.TemporaryDirectory(prefix="procs_") as tmp:
        for name in ("KESTROVA.INI", "DP.INI"):
            shutil.copy(os.path.join(src, "etc", name), tmp)
        ini = os.path.join(tmp, "KESTROVA.INI")
        text = open(ini).read()
        open(ini, "w").write(text.replace("\n[Traffic]\n", "\n[Traffic]\nPROCESSES = 2\n", 1))
        pcap = os.path.join(src, "tests", "fileview", "fixtures", "live.pcap")
        r = subprocess.run([program, "--no-screen", "-f", "KESTROVA.INI", "-r", pcap], cwd=tmp,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
        if r.returncode == 0 or not re.search(r"line \d+: \[Traffic\] PROCESSES = 2: 0 to 1", r.stderr):
            return ["PROCESSES = 2: exit %d, %r" % (r.returncode, r.stderr[-300:])]
    return []


def main():
    program, src = netns_e2e.start(__doc__, TOOLS)
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        print("skipped: no user nobody")
        return netns_e2e.SKIP
    failures = refusal(program, src)
    with netns_e2e.namespaces("kpra%d" % os.getpid(), "kprb%d" % os.getpid()) as (ns_a, ns_b):
        sh("ip", "link", "add", "kpa", "netns", ns_a, "type", "veth", "peer", "name", "kpb",
           "netns", ns_b)
        for ns, dev, a4, a6 in ((ns_a, "kpa", A_ADDR4, A_ADDR6), (ns_b, "kpb", B_ADDR4, B_ADDR6)):
            sh("ip", "-n", ns, "addr", "add", a4 + "/24", "dev", dev)
            sh("ip", "-n", ns, "addr", "add", a6 + "/64", "dev", dev, "nodad")
            sh("ip", "-n", ns, "link", "set", dev, "up")
        for processes in (1, 0):
            with tempfile.TemporaryDirectory(prefix="procs_") as tmp:
                failures += run(ns_a, ns_b, program, src, tmp, processes)
    return netns_e2e.report(failures, passed=True)

if __name__ == "__main__":
    sys.exit(main())

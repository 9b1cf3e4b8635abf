#!/usr/bin/env python3
"""The Prometheus endpoint of the real program, fetched with curl.

    metrics_e2e.py PROGRAM SOURCE_DIR

Inside a network namespace of its own (loopback only), the program runs
without a screen on a paced replay from a named pipe, which the test holds
open after the last frame so that the run does not end before the last
fetch. Every page must read as Prometheus' text format (each line a comment,
a HELP or TYPE line, or name{labels} value; promtool's check too where it is
installed); the frame counters must move during the replay, never go back,
and equal the frames of the capture at the end. Requests other than
GET /metrics are answered 404, 405, 400 or 431; a client that sends nothing
is closed; an IPv6 address serves too; an address that cannot be had ends
the start with exit 1, a bad setting too. Exit code 77 (skipped) without
root, namespaces or curl.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import netns_e2e  # noqa: E402
PORT = 9109
COPIES = 6  # the fixture's frames this many times over, at RATE frames a second
RATE = 60
# Prometheus' text format 0.0.4, line by line.
NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL = r'[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*"'
SAMPLE = re.compile(r"^(%s)(\{%s(?:,%s)*\})? (\d+|[-+]?\d+\.\d+(?:e[-+]?\d+)?)$" % (NAME, LABEL, LABEL))
HELP = re.compile(r"^# HELP %s .*$" % NAME)
TYPE = re.compile(r"^# TYPE (%s) (counter|gauge|histogram|summary|untyped)$" % NAME)


def ns_run(ns, *cmd, **kw):
    return subprocess.run(["ip", "netns", "exec", ns, *cmd], capture_output=True, timeout=30, **kw)


def curl(ns, *args):
    """Status code and body of a request with curl inside the namespace."""
    r = ns_run(ns, "curl", "-s", "-g", "-o", "-", "-w", "\n%{http_code}", "--max-time", "5", *args)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return int(code or 0), body


def check_page(text):
    """The faults of a page in the text format; its samples as
    {(name, labels): value}."""
    faults, samples, typed = [], {}, {}
    for n, line in enumerate(text.split("\n")[:-1], 1):
        m = SAMPLE.match(line)
        if m:
            samples[(m.group(1), m.group(2) or "")] = int(m.group(3))
            family = m.group(1)
            if family not in typed:
                faults.append("line %d: %s has no TYPE line before it" % (n, family))
            elif typed[family] == "counter" and not family.endswith("_total"):
                faults.append("line %d: counter %s does not end in _total" % (n, family))
            continue
        t = TYPE.match(line)
        if t:
            typed[t.group(1)] = t.group(2)
        elif not HELP.match(line) and not line.startswith("#"):
            faults.append("line %d is none of the format's: %r" % (n, line))
    if not text.endswith("\n"):
        faults.append("the page does not end with a line feed")
    return faults, samples


def promtool(page, tmp):
    """promtool's complaints about a page, None without promtool."""
    if shutil.which("promtool") is None:
        return None
    r = subprocess.run(["promtool", "check", "metrics"], input=page.encode(), capture_output=True,
                       timeout=30)
    return "" if r.returncode == 0 else (r.stdout + r.stderr).decode(errors="replace")


def pcap_copies(path, copies):
    """The capture's header and its records copies times over; the number of records."""
    data = open(path, "rb").read()
    records, off = [], 24
    while off + 16 <= len(data):
        n = struct.unpack_from("<I", data, off + 8)[0]
        records.append(data[off:off + 16 + n])
        off += 16 + n
    return data[:24] + b"".join(records) * copies, len(records) * copies


def start(ns, program, tmp, args):
    return subprocess.Popen(["ip", "netns", "exec", ns, "timeout", "60", program, "-f", "KESTROVA.INI",
                             "--no-screen", *args], cwd=tmp, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def replay(ns, program, src, tmp):
    """The counters during and after a paced replay of a pipe."""
    failures = []
    data, frames = pcap_copies(os.path.join(src, "tests", "fileview", "fixtures", "live.pcap"), COPIES)
    fifo = os.path.join(tmp, "in.pipe")
    os.mkfifo(fifo)
    release = threading.Event()

    def writer():
        with open(fifo, "wb") as f:  # waits for the program to open its end
            f.write(data)
            f.flush()
            release.wait(30)

    w = threading.Thread(target=writer, daemon=True)
    w.start()
    p = start(ns, program, tmp, ["--metrics", "127.0.0.1:%d" % PORT, "-r", "%s,rate=%d" % (fifo, RATE)])
    seen, pages, last, key = [], 0, None, None
    deadline = time.monotonic() + 20
    try:
        while time.monotonic() < deadline:
            code, page = curl(ns, "http://127.0.0.1:%d/metrics" % PORT)
            if code != 200:
                if p.poll() is not None:
                    break
                time.sleep(0.05)
                continue
            pages += 1
            faults, samples = check_page(page)
            failures += ["page %d: %s" % (pages, f) for f in faults[:5]]
            if pages == 1 or samples.get(key) == frames:
                bad = promtool(page, tmp)
                if bad:
                    failures.append("promtool on page %d: %s" % (pages, bad[:500]))
            if last is not None:
                for k, v in last.items():
                    if k[0].endswith("_total") and samples.get(k, v) < v:
                        failures.append("%s%s went back from %d to %d" % (k[0], k[1], v, samples[k]))
            last = samples
            devices = [k for k in samples if k[0] == "kestrova_device_frames_total"]
            if key is None and devices:
                key = devices[0]
            if len(devices) != 1 or devices[0] != key or 'device="0x60"' not in key[1]:
                failures.append("page %d: device frame counters %s" % (pages, devices))
                break
            seen.append(samples[key])
            if samples[key] == frames and samples.get(("kestrova_capture_frames_written_total", "")) == frames:
                break
            time.sleep(0.1)
        print("%d pages, frame counter %s" % (pages, sorted(set(seen))))
        if len(set(seen)) < 3:
            failures.append("the frame counter did not move during the replay: %s" % seen)
        if not seen or seen[-1] != frames:
            failures.append("the frame counter ends at %s, the capture holds %d frames" %
                            (seen[-1] if seen else None, frames))
        for name in ("kestrova_capture_frames_written_total", "kestrova_capture_files_total"):
            want = frames if "frames" in name else 1
            if last and last.get((name, "")) != want:
                failures.append("%s is %s, wanted %d" % (name, last.get((name, "")), want))
        mix = {k[1]: v for k, v in (last or {}).items() if k[0] == "kestrova_protocol_frames_total"}
        if sum(v for k, v in mix.items() if k.count("/") == 0 and k != '{protocol="other"}') != frames:
            failures.append("the protocol mix's types do not add up to %d frames: %s" % (frames, mix))
        failures += refusals(ns)
        failures += idle_client(ns)
    finally:
        release.set()
        w.join(5)
        try:
            _, err = p.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
    if p.returncode != 0:
        failures.append("the program ended with %s: %s" % (p.returncode, err[-500:]))
    return failures


def refusals(ns):
    """What is not GET /metrics, each with its code."""
    url = "http://127.0.0.1:%d" % PORT
    cases = [
        ("another path", [url + "/"], 404),
        ("POST", ["-X", "POST", url + "/metrics"], 405),
        ("HEAD", ["-I", url + "/metrics"], 405),
        ("a method with a blank", ["-X", "GET X", url + "/metrics"], 400),
        ("asterisk form", ["--request-target", "*", url + "/metrics"], 400),
        ("a head too large", ["-H", "X: " + "x" * 5000, url + "/metrics"], 431),
    ]
    failures = []
    for what, args, want in cases:
        code, _ = curl(ns, *args)
        if code != want:
            failures.append("%s: answered %s, wanted %d" % (what, code, want))
    return failures


def idle_client(ns):
    """A connection that sends nothing is closed within the timeout (5 s),
    and the endpoint answers meanwhile."""
    script = (
        "import socket,time\n"
        "s=socket.create_connection(('127.0.0.1',%d))\n"
        "s.settimeout(15)\n"
        "t=time.monotonic()\n"
        "print(s.recv(100)==b'', round(time.monotonic()-t,1))\n" % PORT)
    p = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-c", script], stdout=subprocess.PIPE,
                         text=True)
    time.sleep(0.5)
    code, _ = curl(ns, "http://127.0.0.1:%d/metrics" % PORT)
    out, _ = p.communicate(timeout=20)
    failures = [] if code == 200 else ["beside an idle client: answered %s" % code]
    closed, took = out.split() if out else ("False", "0")
    if closed != "True" or not 4 <= float(took) <= 8:
        failures.append("an idle client: closed %s after %s s" % (closed, took))
    return failures


def others(ns, program, src, tmp):
    """An IPv6 endpoint; an address that cannot be had and a bad setting end
    the start with exit 1, a bad --metrics with 2."""
    failures = []
    pcap = os.path.join(src, "tests", "fileview", "fixtures", "live.pcap")
    p = start(ns, program, tmp, ["--metrics", "[::1]:%d" % PORT, "-r", pcap + ",rate=10"])
    try:
        code = 0
        for _ in range(40):
            code, page = curl(ns, "http://[::1]:%d/metrics" % PORT)
            if code == 200:
                break
            time.sleep(0.05)
        if code != 200 or "kestrova_device_frames_total" not in page:
            failures.append("[::1]: answered %s" % code)
    finally:
        p.communicate(timeout=20)
    if p.returncode != 0:
        failures.append("[::1]: the program ended with %s" % p.returncode)

    # With a screen: the Info window says where the endpoint is, and lists it.
    with open(os.path.join(tmp, "keys"), "w") as f:
        f.write('until:"Max. runtime" Esc\nF2 until:"APPLICATION PROGRAMS:" wait:100 snap Esc\n')
    r = ns_run(ns, "timeout", "20", program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap",
               "-f", "KESTROVA.INI", "--metrics", str(PORT), "-r", pcap, cwd=tmp, stdin=subprocess.DEVNULL)
    snap = open(os.path.join(tmp, "snap"), encoding="utf-8").read() if os.path.exists(
        os.path.join(tmp, "snap")) else ""
    if r.returncode != 0 or "Metrics on 127.0.0.1:%d" % PORT not in snap or not re.search(
            r"Metrics +Start", snap):
        failures.append("the Info window: exit %d, no endpoint line or no Metrics row:\n%s" % (
            r.returncode, snap[-2000:]))

    r = ns_run(ns, program, "-f", "KESTROVA.INI", "--no-screen", "--metrics", "10.9.9.9:%d" % PORT, "-r",
               pcap, cwd=tmp, stdin=subprocess.DEVNULL)
    if r.returncode != 1 or b"Metrics: can't listen on 10.9.9.9:%d" % PORT not in r.stderr:
        failures.append("an address not here: exit %d, %r" % (r.returncode, r.stderr[-300:]))
    r = ns_run(ns, program, "-f", "KESTROVA.INI", "--no-screen", "--metrics", "[::1]", "-r", pcap, cwd=tmp,
               stdin=subprocess.DEVNULL)
    if r.returncode != 2 or b"--metrics wants [ADDR:]PORT" not in r.stderr:
        failures.append("--metrics [::1]: exit %d, %r" % (r.returncode, r.stderr[-300:]))
    ini = os.path.join(tmp, "KESTROVA.INI")
    text = open(ini).read()
    with open(ini, "w") as f:
        f.write(text.replace("[DISPATCHER]\n", "[DISPATCHER]\nMETRICS = 127.0.0.1:99999\n", 1))
    r = ns_run(ns, program, "-f", "KESTROVA.INI", "--no-screen", "-r", pcap, cwd=tmp,
               stdin=subprocess.DEVNULL)
    with open(ini, "w") as f:
        f.write(text)
    if r.returncode != 1 or b"[DISPATCHER] METRICS = 127.0.0.1:99999" not in r.stderr:
        failures.append("METRICS = 127.0.0.1:99999: exit %d, %r" % (r.returncode, r.stderr[-300:]))
    return failures


def main():
    program, src = netns_e2e.start(__doc__, ("curl", "ip"))
    failures = []
    with netns_e2e.namespaces("kmetrics%d" % os.getpid()) as (ns,):
        with tempfile.TemporaryDirectory(prefix="kestrova_metrics_") as tmp:
            for name in ("KESTROVA.INI", "DP.INI"):
                shutil.copy(os.path.join(src, "etc", name), tmp)
            failures += replay(ns, program, src, tmp)
            failures += others(ns, program, src, tmp)
    if shutil.which("promtool") is None:
        print("promtool not installed: the pages were read by the test's own rules only")
    return netns_e2e.report(failures)

if __name__ == "__main__":
    sys.exit(main())

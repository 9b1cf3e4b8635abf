#!/usr/bin/env python3
"""The traffic application inside the whole program, on the headless kit.

    e2e_traffic.py PROGRAM SOURCE_DIR KESTROVA_PCAP

Each case replays a fixture with -r, shows Traffic from the control menu,
gives it the keys, writes the views' tables with its export key and checks
the files: exact counts of a known mix, the "other" row of a table that
overflows, the rates of a paced replay, a Reset, and that each exported line
holds what the screen shows. The last case runs PktCapt, FileView and Traffic
at once. Exit code 0 when every check holds.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Leave the Capture menu, show Traffic (Apps list: Traffic is the entry above
# Quit; Action menu: Show), and give it the keys (Tab).
SHOW = 'until:"Max. runtime" Esc\nEsc until:"Quit" End Up Enter until:"Action" Enter Esc Esc Tab\n'


def export(view_key, name):
    """Keys that choose a view and export it; a snapshot of what was written."""
    return '"%s" "e" until:"Export to file" "%s" Enter until:"written to %s" snap\n' % (
        view_key, name, name)


LIVE, CRAFTED, NET6 = "live.pcap", "crafted.pcap", "net6.pcap"
# The replay is over within milliseconds; after two whole seconds the rates of
# the last second are 0 and stay so, and the peak has been seen.
SETTLE = "wait:2300\n"

# live.pcap: real traffic between two namespaces (ARP, ICMP, a fragmented UDP
# datagram to port 9, a TCP connection between ports 7777 and 56910);
# crafted.pcap: frames made with scapy (IPX, 802.3, RARP, DECnet, ST, IPv6,
# TCP and UDP edge cases); net6.pcap: real IPv6 traffic between namespaces
# (MLD behind hop-by-hop options, neighbour discovery, echo, a fragmented UDP
# datagram, ICMPv6 errors, a TCP connection) and frames behind 802.1Q and
# 802.1ad tags. The figures agree with tshark's reading of the files.
LIVE_PROTOCOLS = [
    "IPv4|||19|3770|97.8%|0",
    "IPv4|UDP||3|2139|55.5%|0",
    "IPv4|UDP|9 discard|2|1577|40.9%|0",
    "IPv4|UDP|other|1|562|14.6%|0",  # the datagram's later fragment has no ports
    "IPv4|ICMP||6|921|23.9%|0",
    "IPv4|TCP||10|710|18.4%|0",
    "IPv4|TCP|other|10|710|18.4%|0",
    "ARP|||2|84|2.2%|0",
]
CRAFTED_PROTOCOLS = [
    "IPv4|||6|584|57.8%|0",
    "IPv4|TCP||4|290|28.7%|0",
    "IPv4|TCP|other|1|98|9.7%|0",  # a later fragment
    "IPv4|TCP|23 telnet|1|69|6.8%|0",
    "IPv4|TCP|21 ftp|1|65|6.4%|0",
    "IPv4|TCP|80 http|1|58|5.7%|0",
    "IPv4|UDP||1|242|24.0%|0",
    "IPv4|UDP|69 tftp|1|242|24.0%|0",
    "IPv4|ST||1|52|5.1%|0",
    "802.3|||3|177|17.5%|0",
    "IPv6|||1|62|6.1%|0",
    "IPv6|UDP||1|62|6.1%|0",
    "IPv6|UDP|53 domain|1|62|6.1%|0",
    "DEC-LAT|||1|56|5.5%|0",
    "DEC-LAVC|||1|45|4.5%|0",
    "DECnet|||1|44|4.4%|0",
    "RARP|||1|42|4.2%|0",
]
CASES = [
    # name, fixture, [Traffic] lines, keys after SHOW, {file: expected rows}
    ("live mix", LIVE, "", SETTLE + export("p", "p.tsv") + export("i", "i.tsv") + export("m", "m.tsv")
     + export("c", "c.tsv") + export("l", "l.tsv"), {
        "p.tsv": LIVE_PROTOCOLS,
        "i.tsv": ["10.77.0.1|19|3770|0", "10.77.0.2|19|3770|0"],
        "m.tsv": ["02:00:00:77:00:01||21|3854|0", "02:00:00:77:00:02||20|3812|0",
                  "ff:ff:ff:ff:ff:ff|Broadcast|1|42|0"],
        "c.tsv": ["10.77.0.1|10.77.0.2|19|3770|0", "02:00:00:77:00:01|02:00:00:77:00:02|1|42|0",
                  "02:00:00:77:00:01|ff:ff:ff:ff:ff:ff|1|42|0"],
        "l.tsv": ["0 live.pcap|last|0|0|0|21|3854|0", re.compile(r"\|peak\|[1-9]\d*\|[1-9]\d*\|[1-9]\d*\|\|\|"),
                  re.compile(r"\|mean\|[1-9]\d*\|[1-9]\d*\|[1-9]\d*\|\|\|")],
    }),
    ("scapy mix", CRAFTED, "", SETTLE + export("p", "p.tsv") + export("m", "m.tsv"), {
        "p.tsv": CRAFTED_PROTOCOLS,
        "m.tsv": ["02:00:00:77:00:01||10|773|0", "02:00:00:77:00:02||7|646|0",
                  "aa:00:04:00:01:04||3|145|0", "aa:00:04:00:02:04||3|145|0",
                  "ff:ff:ff:ff:ff:ff|Broadcast|2|134|0", "00:11:22:33:44:55||1|92|0",
                  "01:80:c2:00:00:00|STP-Bridges|1|52|0", "03:00:00:00:00:01||1|33|0"],
    }),
    ("ipv6 and vlan tags", NET6, "", SETTLE + export("p", "p.tsv") + export("c", "c.tsv"), {
        "p.tsv": ["IPv6|||25|5594|98.1%|0",
                  "IPv6|IPv6-ICMP||11|2362|41.4%|0",  # MLD counted behind its hop-by-hop header
                  "IPv6|UDP||4|2302|40.4%|0",
                  "IPv6|UDP|9 discard|3|1680|29.5%|0",
                  "IPv6|UDP|other|1|622|10.9%|0",  # the later fragment has no ports
                  "IPv6|TCP||10|930|16.3%|0", "IPv6|TCP|other|10|930|16.3%|0",
                  "IPv4|||1|63|1.1%|0", "IPv4|UDP||1|63|1.1%|0", "IPv4|UDP|9 discard|1|63|1.1%|0",
                  "ARP|||1|46|0.8%|0"],
        "c.tsv": ["fd00:77::1|fd00:77::2|22|5288|0", "fe80::ff:fe77:1|ff02::16|1|110|0",
                  "fe80::ff:fe77:2|ff02::16|1|110|0", "fd00:77::1|ff02::1:ff00:2|1|86|0",
                  "10.79.0.1|10.79.0.2|1|63|0", "02:00:00:77:00:01|ff:ff:ff:ff:ff:ff|1|46|0"],
    }),
    ("tables that overflow", CRAFTED, "PROTOCOLS = 4\nMACHOSTS = 4\nCONVERSATIONS = 4\n",
     SETTLE + export("p", "p.tsv") + export("m", "m.tsv") + export("c", "c.tsv"), {
        # The first four keys to come keep their rows; the rest is "other".
        # crafted.pcap begins with three 802.3 frames, RARP, DECnet and DEC-LAT.
        "p.tsv": ["802.3|||3|177|17.5%|0", "DEC-LAT|||1|56|5.5%|0", "DECnet|||1|44|4.4%|0",
                  "RARP|||1|42|4.2%|0", "other|||8|691|68.4%|0"],
        # A host that finds no row is counted in "other" for each frame it sends or receives.
        "m.tsv": ["02:00:00:77:00:01||10|773|0", "ff:ff:ff:ff:ff:ff|Broadcast|2|134|0",
                  "00:11:22:33:44:55||1|92|0", "03:00:00:00:00:01||1|33|0", "other||14|988|0"],
        "c.tsv": ["00:11:22:33:44:55|ff:ff:ff:ff:ff:ff|1|92|0",
                  "01:80:c2:00:00:00|02:00:00:77:00:01|1|52|0",
                  "02:00:00:77:00:01|ff:ff:ff:ff:ff:ff|1|42|0",
                  "02:00:00:77:00:01|03:00:00:00:00:01|1|33|0", "other||10|791|0"],
    }),
    ("reset clears", LIVE, "", SETTLE + export("p", "before.tsv")
     + 'Esc until:"Quit" End Up Enter until:"Action" Home Down Down Down Down Enter Esc Esc\n'
     + export("p", "after.tsv") + export("l", "load.tsv"), {
        "before.tsv": LIVE_PROTOCOLS,
        "after.tsv": [],
        "load.tsv": ["0 live.pcap|last|0|0|0|0|0|0", "|peak|0|0|0|||", "|mean|0|0|0|||"],
    }),
]
PACED_RATE = 200
# Its graph in ASCII, as on a terminal without block characters.
PACED = ("paced replay", LIVE + ",rate=%d,loop=0" % PACED_RATE, "GRAPH = ASCII\n",
         'wait:3500 ' + export("l", "l.tsv"))


def snapshots(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [s.split("\n")[1:] for s in re.split(r"^--- snap ", text, flags=re.M)[1:]]


def run(program, src, fixture, section, keys, cwd, replace=()):
    for name in ("KESTROVA.INI", "DP.INI"):
        shutil.copy(os.path.join(src, "etc", name), cwd)
    ini = os.path.join(cwd, "KESTROVA.INI")
    with open(ini) as f:
        text = f.read()
    for old, new in replace:
        assert old in text
        text = text.replace(old, new)
    with open(ini, "w") as f:
        f.write(text)
    if section:
        # The first of two equal keys counts: the case's lines go first.
        ini = os.path.join(cwd, "KESTROVA.INI")
        with open(ini) as f:
            text = f.read()
        assert "\n[Traffic]\n" in text
        with open(ini, "w") as f:
            f.write(text.replace("\n[Traffic]\n", "\n[Traffic]\n" + section, 1))
    with open(os.path.join(cwd, "keys"), "w") as f:
        f.write(keys)
    pcap = os.path.join(src, "tests", "fileview", "fixtures", fixture)
    if "," not in fixture:
        pcap += ",rate=10000"
    cmd = [program, "--pw-headless", "--pw-keys", "keys", "--pw-snap", "snap", "-f", "KESTROVA.INI",
           "-r", pcap]
    r = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("program ended with %d: %s" % (r.returncode,
                                                          r.stderr.decode(errors="replace")[-2000:]))
    return snapshots(os.path.join(cwd, "snap"))


def rows_of(cwd, name):
    with open(os.path.join(cwd, name), encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the export does not end with a line end"
    return [l.split("\t") for l in lines[:-1]]


def screen_matches(screen, rows):
    """The window's lines (screen rows 2 on, inside the frame) hold the
    exported header and rows, cell for cell, as far as the window reaches."""
    problems = []
    inner = [l[1:79] for l in screen[2:23]]
    for i, cells in enumerate(rows[:len(inner)]):
        if inner[i].split() != " ".join(cells).split():
            problems.append("screen %r, export %r" % (inner[i].rstrip(), "\t".join(cells)))
    return problems


def check_case(program, src, case, tmp):
    name, fixture, section, keys, files = case
    failures = []
    cwd = tempfile.mkdtemp(prefix="case_", dir=tmp)
    snaps = run(program, src, fixture, section, SHOW + keys, cwd)
    exports = [f for f in re.findall(r'until:"written to ([^"]+)"', keys)]
    for snap, f in zip(snaps, exports):
        rows = rows_of(cwd, f)
        failures += ["%s, %s: %s" % (name, f, p) for p in screen_matches(snap, rows)]
        if f not in files:
            continue
        got = ["|".join(r) for r in rows[1:]]
        want = files[f]
        ok = len(got) == len(want) and all(w.fullmatch(g) if isinstance(w, re.Pattern) else w == g
                                           for w, g in zip(want, got))
        if not ok:
            failures.append("%s, %s:\n  got  %s\n  want %s" % (name, f, "\n       ".join(got),
                                                              "\n       ".join(str(w) for w in want)))
    if len(snaps) < len(exports):
        failures.append("%s: %d snapshots for %d exports" % (name, len(snaps), len(exports)))
    return failures


def check_paced(program, src, tmp):
    name, fixture, section, keys = PACED
    cwd = tempfile.mkdtemp(prefix="paced_", dir=tmp)
    snaps = run(program, src, fixture, section, SHOW + keys, cwd)
    graph = "\n".join(snaps[0][7:23]) if snaps else ""
    last = rows_of(cwd, "l.tsv")[1]
    fps, bps, bits = int(last[2]), int(last[3]), int(last[4])
    failures = []
    if abs(fps - PACED_RATE) > PACED_RATE * 0.03:
        failures.append("%s: %d frames/s for a replay paced at %d" % (name, fps, PACED_RATE))
    # 21 frames of 3854 bytes in all: bytes follow frames at the mean size.
    if abs(bps - fps * 3854 / 21) > bps * 0.15 or bits != 8 * bps:
        failures.append("%s: %d bytes/s, %d bits/s at %d frames/s" % (name, bps, bits, fps))
    if "###" not in graph or "\u2588" in graph or "\u2584" in graph:
        failures.append("%s: the graph is not drawn in ASCII:\n%s" % (name, graph))
    return failures


# PktCapt captures a paced replay while Traffic counts it; once every frame
# is in, FileView lists the dump file; then Traffic's tables are written.
THREE_APPS = SHOW + """until:"3854" wait:400
Esc Down Enter until:"Action" Home Down Enter until:"File view" Enter until:" 00021 " wait:200 snap
Esc Esc Esc Esc wait:300
""" + export("l", "l.tsv") + export("m", "m.tsv")


def pcap_frames(path):
    """The frames of a classic pcap file, as bytes."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    endian = "<" if data[:4] == b"\xd4\xc3\xb2\xa1" else ">"
    frames, at = [], 24
    while at + 16 <= len(data):
        caplen = struct.unpack(endian + "I", data[at + 8:at + 12])[0]
        frames.append(data[at + 16:at + 16 + caplen])
        at += 16 + caplen
    return frames


def check_three_apps(program, src, tool, tmp):
    cwd = tempfile.mkdtemp(prefix="three_", dir=tmp)
    fixture = os.path.join(src, "tests", "fileview", "fixtures", LIVE)
    snaps = run(program, src, LIVE + ",rate=40", "", THREE_APPS, cwd)
    failures = []
    listing = snaps[0] if snaps else []
    if not any(" 00021 " in l for l in listing) or any(" 00022 " in l for l in listing):
        failures.append("three apps: the viewer did not list the 21 frames:\n" + "\n".join(listing))
    load = rows_of(cwd, "l.tsv")
    if len(load) < 2 or load[1][5] != "21" or load[1][6] != "3854":
        failures.append("three apps: Traffic counted %r, not the 21 frames replayed" % load[1:2])
    subprocess.run([tool, "export", os.path.join(cwd, "pktcapt.dmp"), os.path.join(cwd, "out.pcap")],
                   check=True, capture_output=True)
    if pcap_frames(os.path.join(cwd, "out.pcap")) != pcap_frames(fixture):
        failures.append("three apps: the dump file does not hold the frames replayed")
    return failures


# Stop from the control menu ends the counting, Start takes it up again.
ACTION = 'Esc until:"Quit" End Up Enter until:"Action" Home %s Enter Esc Esc\n'
STOP_START = (SHOW + "wait:1200 " + ACTION % "Down Down" + export("l", "stopped.tsv") + "wait:1200 "
              + export("l", "later.tsv") + ACTION % "Down" + "wait:1200 " + export("l", "again.tsv"))


def check_stop_start(program, src, tmp):
    cwd = tempfile.mkdtemp(prefix="stop_", dir=tmp)
    run(program, src, LIVE + ",rate=100,loop=0", "", STOP_START, cwd)
    frames = [int(rows_of(cwd, f)[1][5]) for f in ("stopped.tsv", "later.tsv", "again.tsv")]
    if not (0 < frames[0] == frames[1] < frames[2]):
        return ["stop and start: frames counted %r (stopped, a second later, started again)" % frames]
    return []


# The README's steps: Show from the control menu leaves its menus in front
# (the window lies under them); Esc twice leaves them, Tab gives Traffic the
# keys, and its views and F1 help answer.
README_STEPS = ('until:"Max. runtime" Esc\nEsc until:"Quit" End Up Enter until:"Action" Enter '
                'until:"Traffic: Load" snap\nEsc Esc Tab "p" until:"Traffic: Protocols" "t" '
                'until:"Traffic: Talkers by IP" "m" until:"Traffic: Talkers by MAC" F1 '
                'until:"Views: L" snap Esc ' + export("l", "l.tsv"))


def check_readme_steps(program, src, tmp):
    cwd = tempfile.mkdtemp(prefix="steps_", dir=tmp)
    snaps = run(program, src, LIVE, "", README_STEPS, cwd)
    failures = []
    menus = "\n".join(snaps[0]) if snaps else ""
    if not all(w in menus for w in ("Action", "Start", "Reset", "Update", "Esc=Back")):
        failures.append("readme steps: the menus are not in front after Show:\n" + menus)
    if len(snaps) < 3 or not any("Views: L" in l for l in snaps[1]):
        failures.append("readme steps: F1 shows no help of Traffic")
    return failures


def check_missed(program, src, tmp):
    """Pools of one buffer each miss most frames of a fast replay: Traffic
    counts the frames delivered, and the device's missed ones beside them."""
    cwd = tempfile.mkdtemp(prefix="missed_", dir=tmp)
    pools = (("COUNTSMALL = 3611", "COUNTSMALL = 1"), ("COUNTLARGE = 3611", "COUNTLARGE = 1"))
    run(program, src, LIVE + ",rate=200000,loop=50", "", SHOW + SETTLE + export("l", "l.tsv"), cwd,
        pools)
    row = rows_of(cwd, "l.tsv")[1]
    frames, missed = int(row[5]), int(row[7])
    if missed == 0 or frames + missed != 21 * 50:
        return ["missed frames: %d counted and %d missed of %d replayed" % (frames, missed, 21 * 50)]
    return []


def main():
    program, src, tool = (os.path.abspath(a) for a in sys.argv[1:4])
    failures = []
    with tempfile.TemporaryDirectory(prefix="kestrova_tr_") as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            jobs = [pool.submit(check_case, program, src, c, tmp) for c in CASES]
            jobs.append(pool.submit(check_paced, program, src, tmp))
            jobs.append(pool.submit(check_three_apps, program, src, tool, tmp))
            jobs.append(pool.submit(check_stop_start, program, src, tmp))
            jobs.append(pool.submit(check_missed, program, src, tmp))
            jobs.append(pool.submit(check_readme_steps, program, src, tmp))
            for j in jobs:
                try:
                    failures += j.result()
                except Exception as e:  # a run that failed outright
                    failures.append(str(e))
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

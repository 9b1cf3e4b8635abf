"""The common start and end of the end-to-end scripts that run the real
program in network namespaces of their own: the command line (PROGRAM
SOURCE_DIR), the skip when root, a tool or namespaces are missing (exit 77),
the namespaces with their loopback up, removed with whatever still runs in
them, and the report of the failures."""
import contextlib
import os
import shutil
import signal
import subprocess
import sys

SKIP = 77


def start(doc, tools):
    """(program, source dir) from the command line; ends the script with 2
    for a wrong one, and with SKIP when it cannot run here."""
    if len(sys.argv) != 3:
        print(doc, file=sys.stderr)
        sys.exit(2)
    missing = [t for t in tools if shutil.which(t) is None]
    if missing or os.geteuid() != 0:
        print("skipped: %s" % ("no " + ", ".join(missing) if missing else "not root"))
        sys.exit(SKIP)
    return os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


@contextlib.contextmanager
def namespaces(*names):
    """The namespaces named, each with its loopback up (SKIP where the first
    cannot be made); on the way out, what runs in them is killed and they
    are removed."""
    if subprocess.run(["ip", "netns", "add", names[0]], capture_output=True).returncode != 0:
        print("skipped: no network namespaces")
        sys.exit(SKIP)
    try:
        for ns in names[1:]:
            subprocess.run(["ip", "netns", "add", ns], check=True)
        for ns in names:
            subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        yield names
    finally:
        for ns in names:
            pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                                  text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def report(failures, passed=False):
    """Prints each failure (and PASS when asked and none), gives the exit code."""
    for f in failures:
        print("FAIL " + f)
    if passed and not failures:
        print("PASS")
    return 1 if failures else 0

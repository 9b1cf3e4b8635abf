#!/usr/bin/env python3
"""Reads every module archive with nm and checks that each call (or use of a
variable) from one module into another goes to a module it declares, directly
or through the DEPS of those. With the graph free of cycles, which the
configuration checks, no two files of different modules then call each other.
A static link does not show an undeclared call when the program links every
module; this does.

A module may use symbols that no module defines: the system's libraries and
the program's link tables (DpInitTable, DpAppsActive, ...), which each program
defines for the dispatcher."""
import subprocess
import sys


def symbols(archive):
    """(defined, used): symbol -> object file, and (object file, symbol) pairs."""
    defined, used = {}, []
    out = subprocess.run(["nm", "-A", "-g", "-P", archive], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        # "lib.a[file.cpp.o]: symbol type [value size]"
        where, _, rest = line.partition("]: ")
        parts = rest.split()
        if len(parts) < 2:
            continue
        member = where.rpartition("[")[2]
        if parts[1] == "U":
            used.append((member, parts[0]))
        elif parts[1] in ("T", "D", "B", "R"):
            defined.setdefault(parts[0], member)
    return defined, used


def main():
    modules = {}
    with open(sys.argv[1]) as f:
        for line in f:
            name, archive, *deps = line.split()
            modules[name] = (archive, deps[0].split(",") if deps else [])

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for dep in modules[name][1]:
            if dep not in seen:
                seen.add(dep)
                closure(dep, seen)
        return seen

    owner, uses = {}, {}
    for name, (archive, _) in modules.items():
        defined, used = symbols(archive)
        for sym, member in defined.items():
            owner.setdefault(sym, (name, member))
        uses[name] = used
    faults = []
    for name, used in uses.items():
        allowed = closure(name) | {name}
        for member, sym in used:
            if sym in owner and owner[sym][0] not in allowed:
                callee, where = owner[sym]
                faults.append(f"{name} ({member}) uses {sym} of {callee} ({where}), "
                              f"which its DEPS do not reach")
    if faults:
        # The C++ names as written, for the reader.
        text = "\n".join(sorted(set(faults)))
        shown = subprocess.run(["c++filt"], input=text, capture_output=True, text=True)
        print(shown.stdout if shown.returncode == 0 else text)
    print(f"{len(modules)} modules, {len(set(faults))} undeclared uses")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

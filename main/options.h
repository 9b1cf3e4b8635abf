// The program's own command-line options.
#pragma once

// Scans argv for "-f NAME" (the first one counts; the option is the exact
// two-character string) and copies NAME into ConfigFile; answers --version and
// --help. Returns the exit code when the program must end now (after a message
// on standard output or standard error), else -1.
// Without -f, and with no KESTROVA.INI in the current directory, the installed
// sample configuration is used if there is one.
int KestrovaOptions(int argc, char** argv);

// Appends the installed data directory to INIT, the directories searched for
// the definition file.
void KestrovaAddDataDir();

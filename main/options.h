// The program's own command-line options.
#pragma once

// Scans argv for "-f NAME" (the first one counts; the option is the exact
// two-character string) and copies NAME into ConfigFile; answers --version and
// --help. Returns the exit code when the program must end now (after a message
// on standard output or standard error), else -1.
int KestrovaOptions(int argc, char** argv);

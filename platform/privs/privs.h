// Privileges: once the capture handles are open, a process started as root
// (or holding capture capabilities) gives up what it no longer needs.
#pragma once

#include <string>

// A sanitizer runs threads of its own, which block every signal and run none
// of the program's code: in such a build the drop and its check leave them be.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kPrivsSanitizerThreads = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kPrivsSanitizerThreads = true;
#else
constexpr bool kPrivsSanitizerThreads = false;
#endif
#else
constexpr bool kPrivsSanitizerThreads = false;
#endif

// The user to become (-Z USER); NULL or empty: the invoking user of sudo, if
// any. Only remembered here: PrivsDrop looks the name up.
void PrivsSetUser(const char* name);

// Gives up privileges in every thread of the process: as root, switches to the
// user named by PrivsSetUser, else (started through sudo) to SUDO_UID and
// SUDO_GID, with that user's groups; in every case empties all capability sets
// (effective, permitted, inheritable, ambient and, where allowed, bounding)
// but those PrivsKeepProcessReading asks to keep, and sets no-new-privileges.
// Returns 0, or -1 with the cause in why (the process must then not go on: it
// may still hold what it meant to give up).
// done says what was done ("user nobody (uid 65534), no capabilities").
int PrivsDrop(std::string& why, std::string& done);

// keep: the drop keeps CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH, and only
// those, in the effective and permitted sets of every thread (and, as root,
// the bounding set), so that the descriptors of other users' processes can
// be read (which process owns a socket). Only remembered here.
void PrivsKeepProcessReading(bool keep);
// The drop kept them (PrivsDrop succeeded with the keep asked for).
bool PrivsProcessReading();

// Forgets the user and the keep (tests).
void PrivsClear();

// Names learnt from the wire: address-to-name pairs taken from the A and
// AAAA answers of DNS, mDNS and LLMNR responses seen in frames, and from a
// hosts file. Nothing here ever sends a query: a name is known only when an
// answer to someone else's question went by.
#pragma once

#include <cstdint>

#include "NPD/DPU/dpuframe.h"

// The learnt pairs kept at most; the oldest gives way to a new one.
constexpr int PROTO_NAMES_LEARNT = 1024;
// The hosts file's pairs kept at most; the rest of the file is left out.
constexpr int PROTO_NAMES_HOSTS = 512;
// The longest name kept, in characters; longer ones are not learnt.
constexpr int PROTO_NAMES_MAXNAME = 255;

// Walks frame to its application message and, when it is a DNS response
// without error, learns the address of every A and AAAA answer. The name is
// the one asked for: an answer at the end of a CNAME chain goes under the
// chain's first name, else under its owner.
void ProtoNamesLearn(const DpuFrame& frame);
// The name learnt for an IPv4 address (as a number, first byte highest),
// else the hosts file's, else NULL. The hosts file is /etc/hosts, read at
// the first lookup unless ProtoNamesLoadHosts read one before.
const char* ProtoNameOfIp4(uint32_t address);
// The same for an IPv6 address.
const char* ProtoNameOfIp6(const uint8_t address[16]);
// Forgets what was learnt from frames (a file closed); the hosts file stays.
void ProtoNamesReset();
// Reads the hosts file at path (address, then names; "#" starts a comment)
// in place of the one read before; the first name of a line is its
// address's name. NULL: no hosts file.
void ProtoNamesLoadHosts(const char* path);

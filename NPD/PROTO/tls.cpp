// TLS records (RFC 8446, RFC 5246): record headers, handshake messages with
// the hello extensions (RFC 6066 server name, RFC 7301 ALPN), alerts and
// application data, as many records as one TCP segment holds.
#include "NPD/PROTO/tls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Turns the TLS bytes of one segment into a detail text or a one-line summary, and tells by
// content whether bytes look like TLS. TlsDecode walks the records and hands readable handshake
// records to Handshakes, which passes each message to its decoder, and the hellos go on to
// Extensions; they all write through one Out. Each level gets the end offset of its container: a
// length that passes it is a bad length, while bytes absent from the capture bring the end mark.
// TlsSummary walks the records by itself, without Out. No state outlives a call, so a segment is
// judged on its own bytes alone.
constexpr int kRecordHeader = 5;
constexpr int kMaxRecord = 16384 + 2048;  // a TLS 1.2 ciphertext at most
constexpr int kNamedSuites = 4;           // suites of a ClientHello listed by name
// Where List wraps, counting its label or indent; lines written directly through Out are not
// wrapped.
constexpr int kWidth = 66;
// The first and the last of these bound the type test in IsRecordAt, so the range must stay
// without gaps, and each value needs a row in kRecordTypes, where the fallback name is empty.
constexpr uint8_t kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kAppData = 23,
                  kHeartbeat = 24;
constexpr uint8_t kClientHello = 1, kServerHello = 2, kCertificate = 11, kServerKeyExchange = 12;

constexpr ProtoName kRecordTypes[] = {
    {20, "Change Cipher Spec"}, {21, "Alert"},     {22, "Handshake"},
    {23, "Application Data"},   {24, "Heartbeat"},
};

constexpr ProtoName kVersions[] = {
    {0x0300, "SSL 3.0"}, {0x0301, "TLS 1.0"}, {0x0302, "TLS 1.1"},
    {0x0303, "TLS 1.2"}, {0x0304, "TLS 1.3"},
};

// This table decides as well as names: EncryptedHandshake takes a record whose first byte is not
// listed here as encrypted, so adding or dropping a row changes which records are decoded.
constexpr ProtoName kHandshakeTypes[] = {
    {0, "Hello Request"},      {1, "Client Hello"},         {2, "Server Hello"},
    {4, "New Session Ticket"}, {5, "End of Early Data"},    {8, "Encrypted Extensions"},
    {11, "Certificate"},       {12, "Server Key Exchange"}, {13, "Certificate Request"},
    {14, "Server Hello Done"}, {15, "Certificate Verify"},  {16, "Client Key Exchange"},
    {20, "Finished"},          {22, "Certificate Status"},  {24, "Key Update"},
    {254, "Message Hash"},
};

constexpr ProtoName kAlertLevels[] = {{1, "Warning"}, {2, "Fatal"}};

constexpr ProtoName kAlerts[] = {
    {0, "Close Notify"},
    {10, "Unexpected Message"},
    {20, "Bad Record MAC"},
    {21, "Decryption Failed"},
    {22, "Record Overflow"},
    {30, "Decompression Failure"},
    {40, "Handshake Failure"},
    {41, "No Certificate"},
    {42, "Bad Certificate"},
    {43, "Unsupported Certificate"},
    {44, "Certificate Revoked"},
    {45, "Certificate Expired"},
    {46, "Certificate Unknown"},
    {47, "Illegal Parameter"},
    {48, "Unknown CA"},
    {49, "Access Denied"},
    {50, "Decode Error"},
    {51, "Decrypt Error"},
    {60, "Export Restriction"},
    {70, "Protocol Version"},
    {71, "Insufficient Security"},
    {80, "Internal Error"},
    {86, "Inappropriate Fallback"},
    {90, "User Canceled"},
    {100, "No Renegotiation"},
    {109, "Missing Extension"},
    {110, "Unsupported Extension"},
    {111, "Certificate Unobtainable"},
    {112, "Unrecognized Name"},
    {113, "Bad Certificate Status Response"},
    {114, "Bad Certificate Hash Value"},
    {115, "Unknown PSK Identity"},
    {116, "Certificate Required"},
    {120, "No Application Protocol"},
};

// The suites in common use: TLS 1.3's, and TLS 1.2's ECDHE, DHE and RSA
// ones with AES-GCM, ChaCha20 and AES-CBC.
constexpr ProtoName kSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256"},
    {0x1302, "TLS_AES_256_GCM_SHA384"},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256"},
    {0x1304, "TLS_AES_128_CCM_SHA256"},
    {0x1305, "TLS_AES_128_CCM_8_SHA256"},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xCCAA, "TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA"},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256"},
    {0xC024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384"},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256"},
    {0xC028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384"},
    {0x009E, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
    {0x009F, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384"},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256"},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA"},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA"},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256"},
    {0x003D, "TLS_RSA_WITH_AES_256_CBC_SHA256"},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA"},
    {0x00FF, "TLS_EMPTY_RENEGOTIATION_INFO_SCSV"},
    {0x5600, "TLS_FALLBACK_SCSV"},
};

// Names only. The data is decoded by the switch in ExtensionData, so a row here without a case
// there shows just the type and the length.
constexpr ProtoName kExtensions[] = {
    {0, "server_name"},
    {1, "max_fragment_length"},
    {5, "status_request"},
    {10, "supported_groups"},
    {11, "ec_point_formats"},
    {13, "signature_algorithms"},
    {14, "use_srtp"},
    {15, "heartbeat"},
    {16, "application_layer_protocol_negotiation"},
    {18, "signed_certificate_timestamp"},
    {21, "padding"},
    {22, "encrypt_then_mac"},
    {23, "extended_master_secret"},
    {27, "compress_certificate"},
    {28, "record_size_limit"},
    {35, "session_ticket"},
    {41, "pre_shared_key"},
    {42, "early_data"},
    {43, "supported_versions"},
    {44, "cookie"},
    {45, "psk_key_exchange_modes"},
    {49, "post_handshake_auth"},
    {50, "signature_algorithms_cert"},
    {51, "key_share"},
    {57, "quic_transport_parameters"},
    {17513, "application_settings"},
    {65281, "renegotiation_info"},
};

constexpr ProtoName kGroups[] = {
    {23, "secp256r1"},
    {24, "secp384r1"},
    {25, "secp521r1"},
    {29, "x25519"},
    {30, "x448"},
    {256, "ffdhe2048"},
    {257, "ffdhe3072"},
    {258, "ffdhe4096"},
    {259, "ffdhe6144"},
    {260, "ffdhe8192"},
    {0x11EC, "X25519MLKEM768"},
    {0x6399, "X25519Kyber768Draft00"},
};

constexpr ProtoName kSignatures[] = {
    {0x0201, "rsa_pkcs1_sha1"},
    {0x0203, "ecdsa_sha1"},
    {0x0401, "rsa_pkcs1_sha256"},
    {0x0501, "rsa_pkcs1_sha384"},
    {0x0601, "rsa_pkcs1_sha512"},
    {0x0403, "ecdsa_secp256r1_sha256"},
    {0x0503, "ecdsa_secp384r1_sha384"},
    {0x0603, "ecdsa_secp521r1_sha512"},
    {0x0804, "rsa_pss_rsae_sha256"},
    {0x0805, "rsa_pss_rsae_sha384"},
    {0x0806, "rsa_pss_rsae_sha512"},
    {0x0807, "ed25519"},
    {0x0808, "ed448"},
    {0x0809, "rsa_pss_pss_sha256"},
    {0x080A, "rsa_pss_pss_sha384"},
    {0x080B, "rsa_pss_pss_sha512"},
};

constexpr ProtoName kCompressions[] = {{0, "null"}, {1, "DEFLATE"}};

// ServerHello's random of a HelloRetryRequest (RFC 8446 4.1.3).
constexpr uint8_t kRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// Reserved filler values that peers must ignore (RFC 8701): two equal bytes, each with the low
// nibble A. 0x2A2A passes, as the mask leaves 0x0A0A and both bytes are 0x2A; 0x1A2A passes the
// mask but fails the comparison of its bytes.
bool IsGrease(unsigned v)
{
    return (v & 0x0F0F) == 0x0A0A && (v >> 8) == (v & 0xFF);
}

const char* VersionName(unsigned v)
{
    return IsGrease(v) ? "GREASE" : ProtoNameOf(kVersions, v, "unknown");
}

// A 24-bit big-endian length, at most 16777215, so adding it to an offset stays well within an
// int. The bytes 00 01 2C give 300.
int Be24(const DpuFrame& f, int at)
{
    return f.u8(at) << 16 | f.be16(at + 1);
}

// A record header starts at at, as far as its bytes are there.
bool IsRecordAt(const DpuFrame& f, int at)
{
    const uint8_t type = f.u8(at);
    // Bytes that are not captured do not count against the record: a lone 0x16 at the end passes,
    // and the callers check the full header afterwards. With more bytes there, 16 03 01 passes and
    // 16 02 00 does not.
    return f.has(at, 1) && type >= kChangeCipherSpec && type <= kHeartbeat &&
           (!f.has(at + 1, 1) || f.u8(at + 1) == 3) && (!f.has(at + 2, 1) || f.u8(at + 2) <= 4);
}

// The detail text, one line per field; the end mark on a line of its own
// and a bad length marked where it stands.
class Out {
public:
    Out(ProtoSink& sink, const DpuFrame& msg) : o_(sink, msg), f_(msg) {}
    // Loops over records, messages and extensions test this to stop; line and need test it
    // themselves, so a decoder may call them without looking first.
    bool ended() const { return o_.ended(); }
    const DpuFrame& frame() const { return f_; }

    [[gnu::format(printf, 2, 3)]] void line(const char* fmt, ...)
    {
        if (o_.ended()) return;
        // Longer text is cut at 159 characters. A line from List has at most 129 and fits; a
        // server name may not, and goes through more instead.
        char text[160];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        // The newline goes before a line, not after it, so that more and bad can still add to the
        // line just written.
        if (!first_) o_.text("\n");
        first_ = false;
        o_.text(text);
    }
    void more(const char* text) { o_.text(text); }
    // True when off .. off + n - 1 are captured; else the end mark.
    bool need(int off, int n)
    {
        if (o_.ended()) return false;
        if (f_.has(off, n)) return true;
        if (!first_) o_.text("\n");
        // The range is known to be missing here; asking o_ again is what puts out the mark, since
        // has writes nothing.
        return o_.need(off, n);
    }
    // Marks whatever was written last, so it has to follow directly on the line that shows the
    // length in question.
    void bad(bool b) { o_.check(b); }

private:
    ProtoOut o_;
    DpuFrame f_;
    bool first_ = true;
};

// Items written one after the other and wrapped at the line width, each
// only when its bytes are there.
class List {
public:
    List(Out& out, const char* label) : out_(out)
    {
        n_ = std::snprintf(text_, sizeof text_, "%s", label);
    }
    // Writes what is still pending, so an early return in a decoder keeps the items read so far. A
    // List must therefore go out of scope before later lines are written, or its last line would
    // come after them.
    ~List() { flush(); }
    bool need(int off, int len)
    {
        if (out_.frame().has(off, len)) return !out_.ended();
        // The items before the gap go out first, so that the end mark stands behind them.
        flush();
        return out_.need(off, len);
    }
    void add(const char* item)
    {
        const int len = int(std::strlen(item));
        // The 2 is for the separator. With 50 columns used, an item of 14 characters still fits
        // (50 + 2 + 14 = 66) and one of 15 wraps. The first item on a line is not wrapped, however
        // long it is.
        if (items_ > 0 && n_ + 2 + len > kWidth) {
            flush();
            n_ = std::snprintf(text_, sizeof text_, "    ");
        }
        n_ +=
            std::snprintf(text_ + n_, sizeof text_ - size_t(n_), "%s%s", items_ ? ", " : "", item);
        // snprintf returns the length it wanted, not the length it wrote. Without this step back
        // to the terminator, a long ALPN name would leave n_ beyond text_ and the next write would
        // land outside it.
        if (n_ >= int(sizeof text_)) n_ = int(sizeof text_) - 1;
        items_++;
    }
    // Marks the list's length as bad, after the items.
    void mark()
    {
        // Needs two free places, one for the mark and one for the terminator.
        if (n_ < int(sizeof text_) - 2) text_[n_++] = *PROTO_BADMARK, text_[n_] = 0;
        // The mark counts as an item, so flush prints the label even if no item could be read.
        items_++;
    }
    // An item "name (0x1234)" of a table, or the number alone.
    template <size_t N>
    void named(const ProtoName (&table)[N], unsigned v)
    {
        char item[64];
        const char* name = IsGrease(v) ? "GREASE" : ProtoNameOf(table, v, nullptr);
        if (name)
            std::snprintf(item, sizeof item, "%s (0x%04x)", name, v);
        else
            std::snprintf(item, sizeof item, "0x%04x", v);
        add(item);
    }

private:
    void flush()
    {
        // Text without an item is dropped, so an empty list leaves no lone label behind. The text
        // goes in as an argument because it can hold captured bytes, and a percent sign among them
        // must not act as a format.
        if (items_ > 0) out_.line("%s", text_);
        items_ = 0;
        text_[0] = 0;
        n_ = 0;
    }
    Out& out_;
    // Wider than kWidth because a line's first item is written without wrapping.
    char text_[kWidth + 64];
    int n_ = 0;
    int items_ = 0;
};

// A range of bytes that must lie within the container's end (else its
// length is bad) and within the captured bytes (else the end mark).
bool Within(Out& out, int at, int n, int end)
{
    // The container is tested first, and a range that passes end returns false without writing
    // anything; a caller that wants the bad mark sets it itself. With at 10, n 4 and end 12 the
    // result is false even if all the bytes are captured.
    return at + n <= end && out.need(at, n);
}

// A 16-bit list of 16-bit values by name.
template <size_t N>
void Values16(Out& out, const char* label, int at, int end, const ProtoName (&table)[N],
              int lenSize)
{
    const DpuFrame& f = out.frame();
    if (!Within(out, at, lenSize, end)) return;
    // The versions of a ClientHello have a length of one byte, the groups and the signature
    // algorithms one of two.
    const int len = lenSize == 1 ? f.u8(at) : f.be16(at);
    const bool bad = at + lenSize + len > end;
    List items(out, label);
    // A list that overruns its extension is read as far as the extension goes. With at 10, lenSize
    // 2, length 8 and end 18 the list would run to 20, so stop is 18 and the three values at 12,
    // 14 and 16 are shown before the mark.
    const int stop = bad ? end : at + lenSize + len;
    // An odd last byte is not read as a value.
    for (int k = at + lenSize; k + 2 <= stop; k += 2) {
        if (!items.need(k, 2)) return;
        items.named(table, f.be16(k));
    }
    if (bad) items.mark();
}

// One extension's data from at to end.
void ExtensionData(Out& out, unsigned type, int at, int end, uint8_t handshake)
{
    const DpuFrame& f = out.frame();
    // No case reports how far it read: Extensions steps on by the extension's own length, so a
    // case may give up early without upsetting the walk.
    switch (type) {
        case 0:  // server_name: a list of (type, name)
            if (!Within(out, at, 2, end)) return;
            // The extension's end bounds the loop, and the list's own 2-byte length is only
            // stepped over. An entry is a type byte, which is not looked at, a 2-byte length and
            // the name.
            for (int k = at + 2; k + 3 <= end;) {
                if (!out.need(k, 3)) return;
                const int n = f.be16(k + 1);
                if (!Within(out, k + 3, n, end)) {
                    out.line("  Server name: %d bytes", n);
                    // Within also fails when the name is just not captured, so the overrun is
                    // tested again: only that makes the length bad.
                    out.bad(k + 3 + n > end);
                    return;
                }
                char name[256];
                int w = 0;
                // The display stops at 255 characters, but k still moves on by the full n.
                for (int j = 0; j < n && w < int(sizeof name) - 1; j++) {
                    const uint8_t c = f.u8(k + 3 + j);
                    // Space and everything outside visible ASCII become dots, so captured bytes
                    // cannot break up the text.
                    name[w++] = c > 0x20 && c < 0x7F ? char(c) : '.';
                }
                name[w] = 0;
                out.line("%s", "  Server name: ");
                out.more(name);  // whole: a name may be longer than a formatted line
                k += 3 + n;
            }
            return;
        case 16: {  // ALPN: a list of 8-bit length strings
            if (!Within(out, at, 2, end)) return;
            List items(out, "  ALPN: ");
            for (int k = at + 2; k < end;) {
                if (!items.need(k, 1)) return;
                const int n = f.u8(k);
                // Tested before need, so that a wrong length gets the bad mark and is not reported
                // as missing bytes.
                if (k + 1 + n > end) {
                    items.mark();
                    return;
                }
                if (!items.need(k + 1, n)) return;
                // The length is a single byte, so 255 characters and the terminator just fit.
                char proto[256];
                for (int j = 0; j < n; j++) {
                    const uint8_t c = f.u8(k + 1 + j);
                    proto[j] = c >= 0x20 && c < 0x7F ? char(c) : '.';
                }
                proto[n] = 0;
                items.add(proto);
                k += 1 + n;
            }
            return;
        }
        case 43:  // supported_versions: a list in a ClientHello, the one chosen in a ServerHello
            if (handshake == kServerHello) {
                if (Within(out, at, 2, end))
                    out.line("  Supported version: %s (0x%04x)", VersionName(f.be16(at)),
                             f.be16(at));
                return;
            }
            Values16(out, "  Versions: ", at, end, kVersions, 1);
            return;
        case 10:
            Values16(out, "  Groups: ", at, end, kGroups, 2);
            return;
        case 13:
        case 50:
            Values16(out, "  Algorithms: ", at, end, kSignatures, 2);
            return;
        case 51: {  // key_share: a list of (group, key) from a client, one from a server
            List items(out, "  Key share: ");
            int k = at;
            // Only the client's form opens with a 2-byte list length. It is stepped over without
            // being used, as end bounds the loop.
            if (handshake == kClientHello) {
                if (!items.need(k, 2)) return;
                k += 2;
            }
            while (k + 2 <= end) {
                if (!items.need(k, 2)) return;
                items.named(kGroups, f.be16(k));
                if (k + 4 > end) break;  // a HelloRetryRequest names the group alone
                if (!items.need(k + 2, 2)) return;
                const int n = f.be16(k + 2);
                if (k + 4 + n > end) {
                    items.mark();
                    return;
                }
                if (!items.need(k + 4, n)) return;
                // Group and length take 4 bytes, so an x25519 share with its 32-byte key moves k
                // on by 36.
                k += 4 + n;
                // A server sends a single share; bytes behind it are not read as another.
                if (handshake != kClientHello) break;
            }
            return;
        }
        default:
            // Nothing is decoded here; the call only makes a cut inside the data show.
            out.need(at, end - at);
            return;
    }
}

// The extensions block of a hello at at, within the message's end.
void Extensions(Out& out, int at, int end, uint8_t handshake)
{
    const DpuFrame& f = out.frame();
    if (at >= end) return;  // a hello may end before its extensions
    if (!Within(out, at, 2, end)) return;
    const int len = f.be16(at);
    out.line("Extensions: length %d", len);
    const bool bad = at + 2 + len > end;
    out.bad(bad);
    // After a bad length the walk goes on to the message's end, so the extensions that fit are
    // still listed.
    const int stop = bad ? end : at + 2 + len;
    for (int k = at + 2; k < stop && !out.ended();) {
        if (!Within(out, k, 4, stop)) {
            out.bad(true);
            return;
        }
        const unsigned type = f.be16(k);
        const int n = f.be16(k + 2);
        const char* name = IsGrease(type) ? "GREASE" : ProtoNameOf(kExtensions, type, "unknown");
        out.line("Extension: %s (%u), length %d", name, type, n);
        if (k + 4 + n > stop) {
            out.bad(true);
            return;
        }
        ExtensionData(out, type, k + 4, k + 4 + n, handshake);
        // Even an empty extension moves k on by its 4-byte header, so the loop always advances.
        k += 4 + n;
    }
}

// Shows the first 8 of the 32 bytes. A HelloRetryRequest travels as a ServerHello and is told
// apart only by the fixed value compared here; the check at the top makes sure that all 32 bytes
// are there for the comparison.
void Random(Out& out, int at, int end)
{
    if (!Within(out, at, 32, end)) return;
    const DpuFrame& f = out.frame();
    const bool retry = std::memcmp(f.bytes(at, 32), kRetryRandom, 32) == 0;
    char hex[20];
    char* p = hex;
    // Size 3 is two digits and a terminator, which the next round overwrites; eight rounds fill 17
    // of the 20 places.
    for (int k = 0; k < 8; k++) p += std::snprintf(p, 3, "%02x", f.u8(at + k));
    out.line("Random: %s...%s", hex, retry ? " (Hello Retry Request)" : "");
}

// The session id: its length and its bytes; returns where the hello goes on, -1 when it ends.
int SessionId(Out& out, int at, int end)
{
    if (!Within(out, at, 1, end)) return -1;
    const int n = out.frame().u8(at);
    out.line("Session ID length: %d", n);
    if (at + 1 + n > end) {
        out.bad(true);
        return -1;
    }
    // With at 39 and a 32-byte id the hello goes on at 39 + 1 + 32 = 72.
    return out.need(at + 1, n) ? at + 1 + n : -1;
}

// Reads the fields in wire order. Each offset rests on the length before it, so the decode ends at
// the first variable field that does not fit.
void ClientHello(Out& out, int at, int end)
{
    const DpuFrame& f = out.frame();
    if (!Within(out, at, 2, end)) return;
    out.line("Version: %s (0x%04x)", VersionName(f.be16(at)), f.be16(at));
    Random(out, at + 2, end);
    // 34 is the 2-byte version and the 32-byte random. If Random lacked bytes, the check in
    // SessionId fails too and gives -1.
    int k = SessionId(out, at + 34, end);
    if (k < 0 || !Within(out, k, 2, end)) return;
    const int suites = f.be16(k);
    out.line("Cipher suites: %d", suites / 2);
    // A suite has 2 bytes, so an odd length is bad as well. Only an overrun ends the decode, since
    // after an odd length the place of the next field is still known.
    out.bad(k + 2 + suites > end || suites % 2);
    if (k + 2 + suites > end) return;
    {
        // Collects the suites after the first kNamedSuites: six suites give four lines with names,
        // then one line with two numbers. The enclosing block ends the list here, so its text
        // comes before the compression line.
        List rest(out, "  ");
        for (int j = 0; j < suites / 2; j++) {
            const int s = k + 2 + 2 * j;
            if (j < kNamedSuites) {
                if (!out.need(s, 2)) return;
                const unsigned v = f.be16(s);
                const char* name = IsGrease(v) ? "GREASE" : ProtoNameOf(kSuites, v, nullptr);
                if (name)
                    out.line("  %s (0x%04x)", name, v);
                else
                    out.line("  0x%04x", v);
                continue;
            }
            if (!rest.need(s, 2)) return;
            char item[8];
            std::snprintf(item, sizeof item, "0x%04x", f.be16(s));
            rest.add(item);
        }
    }
    k += 2 + suites;
    if (!Within(out, k, 1, end)) return;
    const int methods = f.u8(k);
    if (k + 1 + methods > end) {
        out.line("Compression methods: %d", methods);
        out.bad(true);
        return;
    }
    {
        List items(out, "Compression: ");
        for (int j = 0; j < methods; j++) {
            if (!items.need(k + 1 + j, 1)) return;
            char item[40];
            const uint8_t m = f.u8(k + 1 + j);
            std::snprintf(item, sizeof item, "%s (%u)", ProtoNameOf(kCompressions, m, "unknown"),
                          m);
            items.add(item);
        }
    }
    Extensions(out, k + 1 + methods, end, kClientHello);
}

// Opens like a ClientHello, but then has one suite and one compression method, 3 bytes in all,
// where the client has lists. In TLS 1.3 the version field still says TLS 1.2, and the version
// chosen is in the supported_versions extension.
void ServerHello(Out& out, int at, int end)
{
    const DpuFrame& f = out.frame();
    if (!Within(out, at, 2, end)) return;
    out.line("Version: %s (0x%04x)", VersionName(f.be16(at)), f.be16(at));
    Random(out, at + 2, end);
    const int k = SessionId(out, at + 34, end);
    if (k < 0 || !Within(out, k, 3, end)) return;
    const unsigned suite = f.be16(k);
    out.line("Cipher suite: %s (0x%04x)", ProtoNameOf(kSuites, suite, "unknown"), suite);
    out.line("Compression: %s (%u)", ProtoNameOf(kCompressions, f.u8(k + 2), "unknown"),
             f.u8(k + 2));
    Extensions(out, k + 3, end, kServerHello);
}

// TLS 1.2's certificate chain: each certificate by its length.
void Certificates(Out& out, int at, int end)
{
    const DpuFrame& f = out.frame();
    if (!Within(out, at, 3, end)) return;
    const int len = Be24(f, at);
    out.line("Certificates: length %d", len);
    if (at + 3 + len > end) {
        out.bad(true);
        return;
    }
    // From here on the list's own end is the container, not the message's. With at 9 and a length
    // of 1000 the list ends at 1012, and a first certificate of 700 bytes moves k from 12 to 715.
    for (int k = at + 3; k < at + 3 + len;) {
        if (!Within(out, k, 3, at + 3 + len)) return;
        const int n = Be24(f, k);
        out.line("  Certificate: %d bytes", n);
        if (k + 3 + n > at + 3 + len) {
            out.bad(true);
            return;
        }
        if (!out.need(k + 3, n)) return;
        k += 3 + n;
    }
}

// TLS 1.2's ECDHE parameters (RFC 8422 5.4): the named group, the public
// key and the signature's algorithm.
void ServerKeyExchange(Out& out, int at, int end)
{
    const DpuFrame& f = out.frame();
    // Only curve type 3, a named curve, has the layout read below. For other parameters, such as
    // those of DHE, the bytes are just checked for presence.
    if (!Within(out, at, 4, end) || f.u8(at) != 3) {
        out.need(at, end - at);
        return;
    }
    out.line("  Named group: %s (0x%04x)", ProtoNameOf(kGroups, f.be16(at + 1), "unknown"),
             f.be16(at + 1));
    // Curve type, group and key length take 4 bytes before the key, so a 32-byte key puts the
    // signature algorithm at at + 36.
    const int sig = at + 4 + f.u8(at + 3);
    if (sig + 2 <= end && out.need(sig, 2))
        out.line("  Signature algorithm: %s (0x%04x)",
                 ProtoNameOf(kSignatures, f.be16(sig), "unknown"), f.be16(sig));
    // The key and the signature are not shown, but a cut inside them still has to bring the end
    // mark.
    out.need(at, end - at);
}

// The handshake messages of one record from at to end.
void Handshakes(Out& out, int at, int end)
{
    const DpuFrame& f = out.frame();
    for (int k = at; k < end && !out.ended();) {
        if (!Within(out, k, 4, end)) {
            // With fewer than 4 bytes left in the record there is no whole message header, and the
            // rest is shown as a fragment. A header that merely was not captured gets the end mark
            // alone.
            if (k + 4 > end) out.line("Handshake fragment: %d bytes", end - k);
            out.need(k, end - k);
            return;
        }
        const uint8_t type = f.u8(k);
        const int len = Be24(f, k + 1);
        out.line("Handshake: %s (%u), length %d", ProtoNameOf(kHandshakeTypes, type, "unknown"),
                 type, len);
        const bool bad = k + 4 + len > end;
        out.bad(bad);
        // A decoder never gets an end beyond the record, whatever the message claims: with k 5, a
        // length of 512 and end 300, the message would run to 521 and stop is 300.
        const int stop = bad ? end : k + 4 + len;
        if (type == kClientHello)
            ClientHello(out, k + 4, stop);
        else if (type == kServerHello)
            ServerHello(out, k + 4, stop);
        else if (type == kCertificate)
            Certificates(out, k + 4, stop);
        else if (type == kServerKeyExchange)
            ServerKeyExchange(out, k + 4, stop);
        else
            out.need(k + 4, stop - k - 4);
        if (bad) return;
        // Taken from the message's length, not from where its decoder stopped, so giving up early
        // on one message does not misplace the next.
        k = stop;
    }
}

// A handshake record is encrypted after a ChangeCipherSpec, or when it
// does not open with a known handshake type.
bool EncryptedHandshake(const DpuFrame& f, int body, bool afterCcs)
{
    // A first byte of 1 reads as a Client Hello, while 0x9C is in no row and counts as encrypted.
    // If that byte is not captured the record counts as readable, and Handshakes then reports the
    // cut.
    return afterCcs ||
           (f.has(body, 1) && ProtoNameOf(kHandshakeTypes, f.u8(body), nullptr) == nullptr);
}

}  // namespace

// Stricter than IsRecordAt, as all 5 header bytes must be captured. 16 03 01 02 00 passes with a
// length of 512; a length of 0 or above 18432 does not.
bool TlsLooks(const DpuFrame& msg)
{
    if (!IsRecordAt(msg, 0) || !msg.has(3, 2)) return false;
    const int len = msg.be16(3);
    return len > 0 && len <= kMaxRecord;
}

// Steps from record to record by the length in each header, whatever the body held, until Out has
// ended or the bytes are no record header.
void TlsDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt&)
{
    sink.open(ProtoPart::Message, "TLS records", 12);
    Out out(sink, msg);
    if (msg.size() == 0) out.need(0, 1);  // the capture ends before the first record
    // Set by a ChangeCipherSpec record; the handshake records and alerts after it in this segment
    // are then taken as encrypted.
    bool afterCcs = false;
    for (int at = 0; at < msg.size() && !out.ended();) {
        if (!IsRecordAt(msg, at)) {
            // The rest of a record that began in an earlier segment.
            out.line("Continuation data: %d bytes", msg.size() - at);
            break;
        }
        // IsRecordAt lets an incomplete header through, so all 5 bytes are asked for before
        // version and length are read.
        if (!out.need(at, kRecordHeader)) break;
        const uint8_t type = msg.u8(at);
        const unsigned version = msg.be16(at + 1);
        const int len = msg.be16(at + 3);
        out.line("Record: %s (%u), %s (0x%04x), length %d", ProtoNameOf(kRecordTypes, type, ""),
                 type, VersionName(version), version, len);
        out.bad(len > kMaxRecord);
        // end follows from the length field and may lie past the captured bytes, which the need
        // calls below find out. A first record of length 512 has body 5 and end 517, where the
        // next header is looked for.
        const int body = at + kRecordHeader, end = body + len;
        if (type == kHandshake && !EncryptedHandshake(msg, body, afterCcs)) {
            Handshakes(out, body, end);
            out.need(body, len);  // the record's rest after a bad length
        } else if (type == kHandshake) {
            out.line("  Encrypted Handshake Message");
            out.need(body, len);
        } else if (type == kChangeCipherSpec) {
            afterCcs = true;
            if (out.need(body, 1)) out.line("  Change Cipher Spec message: %u", msg.u8(body));
            out.need(body, len);
        } else if (type == kAlert && len == 2 && !afterCcs) {
            // A readable alert is exactly a level and a description. Any other length, or an alert
            // after a ChangeCipherSpec, goes to the encrypted branch.
            if (out.need(body, 2)) {
                const uint8_t level = msg.u8(body), desc = msg.u8(body + 1);
                out.line("  Alert: %s (%u), %s (%u)", ProtoNameOf(kAlertLevels, level, "unknown"),
                         level, ProtoNameOf(kAlerts, desc, "unknown"), desc);
            }
        } else if (type == kAlert) {
            out.line("  Encrypted Alert");
            out.need(body, len);
        } else {
            // Only application data and heartbeats get here, as IsRecordAt admits no other types
            // than those handled above.
            out.line("  %s: %d bytes", type == kAppData ? "Encrypted data" : "Data", len);
            out.need(body, len);
        }
        at = end;
    }
    sink.label(msg.size());
}

namespace {

// The server name of the ClientHello at at (its body) within end, into name.
bool FindServerName(const DpuFrame& f, int at, int end, char* name, int size)
{
    // Hops over version and random, session id, suites and compression methods by their lengths.
    // With a 32-byte id, 16 suites and one method, k is at + 34, then at + 67, at + 101 and at +
    // 103, where the length of the extensions stands.
    int k = at + 34;
    k += 1 + f.u8(k);
    k += 2 + f.be16(k);
    k += 1 + f.u8(k);
    const int stop = k + 2 + f.be16(k);
    if (stop > end) return false;
    for (k += 2; k + 4 <= stop && f.has(k, 4);) {
        const int n = f.be16(k + 2);
        // From k on come the extension's type and length, the list length (2 bytes each), the
        // name's type (1) and its length (2), so the length is at k + 7 and the name at k + 9. The
        // name must be captured whole and end within the block.
        if (f.be16(k) == 0 && f.has(k + 9, f.be16(k + 7)) && k + 9 + f.be16(k + 7) <= stop) {
            // Cut to the caller's buffer: with a size of 128, at most 127 characters and the
            // terminator.
            const int len = f.be16(k + 7) < size - 1 ? f.be16(k + 7) : size - 1;
            for (int j = 0; j < len; j++) {
                const uint8_t c = f.u8(k + 9 + j);
                name[j] = c > 0x20 && c < 0x7F ? char(c) : '.';
            }
            name[len] = 0;
            // An empty name counts as none, and the summary then shows a plain Client Hello.
            return len > 0;
        }
        k += 4 + n;
    }
    return false;
}

}  // namespace

// Names each message or record, separated by commas, and notes a cut in a flag, so the end mark
// comes once, after the last name.
void TlsSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt&)
{
    if (msg.size() == 0) {
        line.add("%s", PROTO_ENDMARK);  // the capture ends before the message
        return;
    }
    bool afterCcs = false, any = false, cut = false;
    // any picks the separator and also tells, after the loop, whether anything was named.
    auto add = [&](const char* text) {
        line.add("%s%s", any ? ", " : "", text);
        any = true;
    };
    int at = 0;
    for (; at < msg.size();) {
        if (!IsRecordAt(msg, at)) break;
        if (!msg.has(at, kRecordHeader)) {
            cut = true;
            break;
        }
        const uint8_t type = msg.u8(at);
        const int body = at + kRecordHeader, end = body + msg.be16(at + 3);
        if (type == kHandshake && !EncryptedHandshake(msg, body, afterCcs)) {
            // Only the type byte has to be captured, so a message cut right after it is still
            // named.
            for (int k = body; k + 4 <= end && msg.has(k, 1);) {
                const uint8_t ht = msg.u8(k);
                // The message's end by its own length. It may pass the record's end, so
                // FindServerName gets the smaller of the two.
                const int stop = k + 4 + Be24(msg, k + 1);
                char sni[128];
                if (ht == kClientHello &&
                    FindServerName(msg, k + 4, stop < end ? stop : end, sni, int(sizeof sni))) {
                    // The fixed text has 19 characters and the name at most 127, so the whole
                    // fits.
                    char text[160];
                    std::snprintf(text, sizeof text, "Client Hello (SNI=%s)", sni);
                    add(text);
                } else if (ht == kServerHello && msg.has(k + 6, 32) &&
                           std::memcmp(msg.bytes(k + 6, 32), kRetryRandom, 32) == 0) {
                    // The random starts at k + 6, after the 4-byte message header and the 2-byte
                    // version. If it is not captured in full, the message is named as a Server
                    // Hello.
                    add("Hello Retry Request");
                } else {
                    add(ProtoNameOf(kHandshakeTypes, ht, "Unknown Handshake Message"));
                }
                k = stop;
            }
        } else if (type == kHandshake) {
            add("Encrypted Handshake Message");
        } else if (type == kChangeCipherSpec) {
            afterCcs = true;
            add("Change Cipher Spec");
        } else if (type == kAlert && end - body == 2 && !afterCcs) {
            if (msg.has(body, 2)) {
                char text[120];
                std::snprintf(text, sizeof text, "Alert (Level: %s, Description: %s)",
                              ProtoNameOf(kAlertLevels, msg.u8(body), "Unknown"),
                              ProtoNameOf(kAlerts, msg.u8(body + 1), "Unknown"));
                add(text);
            } else {
                // The level and description are not both captured, so the record also runs past
                // the message's end and the test below sets cut.
                add("Alert");
            }
        } else if (type == kAlert) {
            add("Encrypted Alert");
        } else {
            add(ProtoNameOf(kRecordTypes, type, ""));
        }
        // Also true when the record simply goes on in the next segment: a length of 4000 at the
        // start of a 1460-byte segment gives end 4005.
        if (end > msg.size()) cut = true;
        at = end;
    }
    // Nothing was named, either because the bytes do not start with a record header or because
    // that header is itself cut; in the second case the end mark follows.
    if (!any && at < msg.size()) add("Continuation Data");
    if (cut) line.add(" %s", PROTO_ENDMARK);
}

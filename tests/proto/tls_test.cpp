// The TLS row against tshark's decode of openssl s_client, s_server and
// curl traffic (TLS 1.3 and 1.2) and of crafted edge cases.
#include "NPD/PROTO/tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/proto/proto_support.h"

namespace {

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& start)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) out.push_back(l);
    return out;
}

// A tshark value (decimal or 0x hex) as the decoder writes a 16-bit code.
std::string Hex4(const std::string& v)
{
    char out[16];
    std::snprintf(out, sizeof out, "(0x%04lx)", std::strtoul(v.c_str(), nullptr, 0));
    return out;
}

// Lines that carry a kind of value: each line in order holds the value's form.
struct Ordered {
    const char* field;
    const char* start;  // the lines' start
    bool hex;           // "(0x0303)" rather than "(22)"
};
constexpr Ordered kOrdered[] = {
    {"tls.record.version", "Record: ", true},
    {"tls.handshake.type", "Handshake: ", false},
    {"tls.handshake.version", "Version: ", true},
    {"tls.handshake.extension.type", "Extension: ", false},
};

// List values: each shows in the text as "(0x....)".
constexpr const char* kListed[] = {
    "tls.handshake.ciphersuite",
    "tls.handshake.extensions.supported_version",
    "tls.handshake.extensions_supported_group",
    "tls.handshake.sig_hash_alg",
    "tls.handshake.extensions_key_share_group",
};

struct Case {
    const char* fixture;
    int frame;
    const char* summary;   // where it differs from tshark's Info; NULL: tshark's
    const char* shows;     // a line the decode holds; NULL: none checked
    bool givesUp = false;  // tshark leaves the message undecoded: own checks only
};
constexpr Case kCases[] = {
    {"tls", 9, nullptr, "  Signature algorithm: ecdsa_secp256r1_sha256 (0x0403)"},
    {"tls", 15, nullptr, "  Alert: Fatal (2), Protocol Version (70)"},
    {"tls", 12, nullptr, "  Encrypted Alert"},
    // tshark's Info gives the ClientHello's server name as this program does
    // only from its 4.2 on.
    {"tls-crafted", 1, "Client Hello (SNI=cut.example) <end>", "  ALPN: h2", true},
    // The ALPN extension's length runs past the record: marked bad.
    {"tls-crafted", 2, nullptr,
     "Extension: application_layer_protocol_negotiation (16), length 400!"},
    // Two records on a port no row names.
    {"tls-crafted", 3, nullptr, "  Alert: Fatal (2), Handshake Failure (40)"},
    // A record longer than the segment.
    {"tls-crafted", 4, "Application Data <end>", "  Encrypted data: 20 bytes", true},
};

const Case* CaseOf(const std::string& fixture, int frame)
{
    for (const Case& c : kCases)
        if (fixture == c.fixture && frame == c.frame) return &c;
    return nullptr;
}

std::string ExpectedSummary(const TsharkFields& row)
{
    std::string info = TsharkField(row, "_ws.col.Info");
    const size_t hint = info.find('[');  // tshark's notes on a short or odd frame
    if (hint != std::string::npos) info.erase(hint);
    const auto sni = TsharkAll(row, "tls.handshake.extensions_server_name");
    const size_t hello = info.find("Client Hello");
    if (!sni.empty() && hello != std::string::npos)
        info.insert(hello + 12, " (SNI=" + sni[0] + ")");
    return info;
}

// Where each record of the payload ends.
std::vector<int> RecordEnds(const uint8_t* msg, int n)
{
    std::vector<int> ends;
    for (int at = 0; at + 5 <= n; at += 5 + (msg[at + 3] << 8 | msg[at + 4]))
        ends.push_back(at + 5 + (msg[at + 3] << 8 | msg[at + 4]));
    return ends;
}

}  // namespace

TEST(Tls, EveryFieldAgreesWithTshark)
{
    for (const char* name : {"tls", "tls-crafted"}) {
        ForEachGolden(name, [name](const GoldenFrame& g, const std::string& text) {
            const TestFrame& f = g.frame;
            const TsharkFields& row = g.fields;
            const auto lines = LinesOf(text);
            const Case* c = CaseOf(name, g.number);
            const bool givesUp = c && c->givesUp;
            if (givesUp) {
                EXPECT_TRUE(Has(text, std::string(c->shows) + "\n")) << c->shows;
                EXPECT_EQ(SummaryOf(f.data.data(), int(f.data.size())), c->summary);
                return;
            }
            for (const Ordered& o : kOrdered) {
                const auto want = TsharkAll(row, o.field);
                // A header marked bad is one tshark gives up at.
                auto got = Starting(lines, o.start);
                std::erase_if(got, [](const std::string& l) { return l.back() == *PROTO_BADMARK; });
                ASSERT_EQ(got.size(), want.size()) << o.field;
                for (size_t k = 0; k < want.size(); k++)
                    EXPECT_TRUE(Has(got[k], o.hex ? Hex4(want[k]) : "(" + want[k] + ")"))
                        << o.field << " " << want[k];
            }
            // Record types and lengths (tshark gives no type for TLS 1.3's opaque records).
            const auto records = Starting(lines, "Record: ");
            for (const std::string& t : TsharkAll(row, "tls.record.content_type")) {
                bool found = false;
                for (const std::string& r : records) found |= Has(r, "(" + t + "),");
                EXPECT_TRUE(found) << "record type " << t;
            }
            const auto lengths = TsharkAll(row, "tls.record.length");
            ASSERT_EQ(lengths.size(), records.size());
            for (size_t k = 0; k < lengths.size(); k++)
                EXPECT_TRUE(Has(records[k], "length " + lengths[k])) << records[k];
            for (const char* field : kListed)
                for (const std::string& v : TsharkAll(row, field))
                    EXPECT_TRUE(Has(text, Hex4(v)) || Has(text, Hex4(v).substr(1, 6)))
                        << field << " " << v;
            for (const std::string& v : TsharkAll(row, "tls.handshake.session_id_length"))
                EXPECT_TRUE(Has(text, "Session ID length: " + v + "\n"));
            for (const std::string& v : TsharkAll(row, "tls.handshake.comp_method"))
                EXPECT_TRUE(Has(text, "Compression: null (" + v + ")"));
            EXPECT_EQ(Starting(lines, "  Server name: ").size(),
                      TsharkAll(row, "tls.handshake.extensions_server_name").size());
            for (const std::string& v : TsharkAll(row, "tls.handshake.extensions_server_name"))
                EXPECT_TRUE(Has(text, "  Server name: " + v + "\n"));
            const auto alpn = Starting(lines, "  ALPN: ");
            for (const std::string& v : TsharkAll(row, "tls.handshake.extensions_alpn_str"))
                EXPECT_TRUE(!alpn.empty() && Has(alpn[0] + ",", " " + v + ",")) << v;
            const auto levels = TsharkAll(row, "tls.alert_message.level");
            const auto descs = TsharkAll(row, "tls.alert_message.desc");
            const auto alerts = Starting(lines, "  Alert: ");
            ASSERT_EQ(alerts.size(), descs.size());
            for (size_t k = 0; k < descs.size(); k++)
                EXPECT_TRUE(Has(alerts[k], "(" + levels[k] + "), ") &&
                            Has(alerts[k], "(" + descs[k] + ")"));

            std::string summary = ExpectedSummary(row);
            if (c && c->summary) summary = c->summary;
            if (c && c->shows) {
                EXPECT_TRUE(Has(text, std::string(c->shows) + "\n")) << c->shows;
            }
            EXPECT_EQ(SummaryOf(f.data.data(), int(f.data.size())), summary);
        });
    }
}

TEST(Tls, CutFramesShowTheEndAndInventNothing)
{
    for (const char* name : {"tls", "tls-crafted"}) {
        const auto frames = ReadFrames(ProtoFixture(std::string(name) + ".pcap"));
        for (size_t i = 0; i < frames.size(); i++) {
            const TestFrame& f = frames[i];
            const int size = int(f.data.size());
            const ProtoPath p = ProtoWalk(DpuFrame(f.data.data(), size));
            ASSERT_GE(p.payload, 0);
            const std::string full = DecodeMessage(f.data.data(), size);
            const std::string body = full.substr(full.find('\n') + 1);
            const auto ends = RecordEnds(f.data.data() + p.payload, size - p.payload);
            SCOPED_TRACE(std::string(name) + " frame " + std::to_string(i + 1));
            ForEachCut(f, [&](int payload, int cut, std::string text) {
                if (text.empty()) {
                    // Off the row's ports only a whole record header tells TLS.
                    EXPECT_LT(cut - payload, 5);
                    return;
                }
                text = text.substr(text.find('\n') + 1);
                const bool boundary =
                    std::find(ends.begin(), ends.end(), cut - payload) != ends.end();
                const size_t mark = text.find(PROTO_ENDMARK);
                ASSERT_EQ(mark != std::string::npos, !boundary);
                // What comes before the mark is the whole decode's start: a cut
                // field ends its line early, and nothing else differs.
                if (mark != std::string::npos) {
                    EXPECT_EQ(mark + std::strlen(PROTO_ENDMARK) + 1, text.size())
                        << "mark not last";
                    text.erase(mark);
                    if (!text.empty() && text.back() == '\n') text.pop_back();
                }
                EXPECT_EQ(body.compare(0, text.size(), text), 0);
            });
        }
    }
}

TEST(Tls, ContentCheckWantsAPlausibleRecordHeader)
{
    struct Look {
        std::vector<uint8_t> bytes;
        bool tls;
    };
    const Look kLooks[] = {
        {{0x16, 0x03, 0x01, 0x00, 0x05}, true},
        {{0x17, 0x03, 0x03, 0x40, 0x00}, true},
        {{0x15, 0x03, 0x04, 0x00, 0x02}, true},
        {{0x16, 0x03, 0x01, 0x00}, false},        // header cut
        {{0x16, 0x03, 0x05, 0x00, 0x05}, false},  // no such version
        {{0x16, 0x02, 0x00, 0x00, 0x05}, false},
        {{0x19, 0x03, 0x03, 0x00, 0x05}, false},  // no such record type
        {{0x17, 0x03, 0x03, 0x00, 0x00}, false},  // empty
        {{0x17, 0x03, 0x03, 0xFF, 0xFF}, false},  // longer than any record
    };
    for (const Look& l : kLooks)
        EXPECT_EQ(TlsLooks(DpuFrame(l.bytes.data(), int(l.bytes.size()))), l.tls)
            << int(l.bytes[0]) << " " << int(l.bytes[2]);
}

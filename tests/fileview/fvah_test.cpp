// A frame behind an IPv6 authentication header is one protocol wherever it
// is read: the viewer's detail view, its network view, Traffic's classes and
// the packet filter all see the TCP segment and its HTTP request behind AH
// (Traffic once stepped over AH where the viewer showed "Prot=51").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/FILT/pktfilt.h"
#include "NPD/PROTO/proto.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvlist.h"
#include "apps/traffic/trclass.h"
#include "memory/ipbuf.h"
#include "tests/fileview/fv_support.h"

namespace {

// Ethernet, IPv6 with hop-by-hop options, then AH and a TCP segment that
// carries a request to port 8080.
std::vector<uint8_t> AuthenticatedRequest()
{
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n";
    std::vector<uint8_t> tcp = {0x9c, 0x40, 0x1f, 0x90, 0,    0,    0, 1, 0, 0,
                                0,    0,    0x50, 0x18, 0xff, 0xff, 0, 0, 0, 0};
    for (char c : request) tcp.push_back(uint8_t(c));
    std::vector<uint8_t> ah(24, 0);
    ah[0] = 6;                                             // next header: TCP
    ah[1] = 4;                                             // (4 + 2) * 4 bytes
    ah[7] = 0x2a;                                          // SPI 42
    std::vector<uint8_t> hop = {51, 0, 1, 4, 0, 0, 0, 0};  // next header: AH
    const size_t payload = hop.size() + ah.size() + tcp.size();
    std::vector<uint8_t> f = {2,
                              0,
                              0,
                              0,
                              0,
                              2,
                              2,
                              0,
                              0,
                              0,
                              0,
                              1,
                              0x86,
                              0xDD,
                              0x60,
                              0,
                              0,
                              0,
                              uint8_t(payload >> 8),
                              uint8_t(payload),
                              0,
                              64};
    for (int k = 0; k < 32; k++) f.push_back(k == 15 || k == 31 ? uint8_t(k / 16 + 1) : 0);
    for (const std::vector<uint8_t>* part : {&hop, &ah, &tcp})
        for (uint8_t b : *part) f.push_back(b);
    return f;
}

}  // namespace

TEST(AuthenticationHeader, IsOneProtocolInEveryReader)
{
    const std::vector<uint8_t> f = AuthenticatedRequest();
    const int n = int(f.size());

    const ProtoPath walk = ProtoWalk(DpuFrame(f.data(), n));
    ASSERT_EQ(walk.proto, 6);
    ASSERT_NE(walk.app, nullptr);
    EXPECT_STREQ(walk.app->name, "HTTP");

    // The detail view: AH listed among the extension headers, then TCP and
    // the request's message.
    const std::string detail = FvDecodeText(f.data(), n, uint16_t(n));
    EXPECT_NE(detail.find(" AH(24, SPI=0000002ah), Prot=  6"), std::string::npos) << detail;
    EXPECT_NE(detail.find("[TCP segment header]"), std::string::npos) << detail;
    EXPECT_NE(detail.find("[HTTP message]"), std::string::npos) << detail;

    // The network view's line.
    char line[256];
    FvNetInfo(f.data(), n, line, sizeof line);
    EXPECT_EQ(std::string(line), "::1.40000 > ::2.8080: HTTP GET /index.html HTTP/1.1");

    // Traffic's class.
    TrFrame t;
    TrClassify(f.data(), n, &t);
    EXPECT_EQ(t.proto, 6);
    EXPECT_TRUE(t.hasProto);
    ASSERT_NE(t.app, nullptr);
    EXPECT_STREQ(t.app->name, "HTTP");

    // The packet filter: a record of the frame's network type passes it, one
    // of another type does not.
    ASSERT_EQ(IPBufInit(1, 4000), 0);
    _DPBUF buf{};
    buf.pData = const_cast<uint8_t*>(f.data());
    buf.Length = uint16_t(n);
    _PKTFILT* rec = FiltNew(FILT_POS_PACKET);
    ASSERT_NE(rec, nullptr);
    rec->ProtOn = 1;
    FiltSetProt(rec, 0x86DD);
    EXPECT_EQ(FiltMatch(rec, &buf), 1);
    FiltSetProt(rec, 0x0800);
    EXPECT_EQ(FiltMatch(rec, &buf), 0);
    FiltFreeAll();
    IPBufEnd();
}

// Fuzz target of the frame decoders: the input is one captured frame. It is
// listed (summary and Info, and the network view's line), shown in its own detail view with the
// data part browsed by a fixed key sequence (and in hex, as a frame of another link type), and
// decoded by every decoder of the protocol table as well; the same bytes are also every application
// row's message, whole and cut. The frame lies in a buffer of exactly its size, so any read past
// the captured length is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DPU/dpuini.h"
#include "NPD/PROTO/proto.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvlist.h"
#include "platform/pw/pw.h"

namespace {

// Takes a decoder's text and drops it.
class TextSink : public ProtoSink {
public:
    void open(ProtoPart, const char*, int) override {}
    void put(const char* text) override { n_ += std::strlen(text); }
    void label(int) override {}

private:
    size_t n_ = 0;
};

bool Start()
{
    static std::string a0 = "fuzz_decoders", a1 = "--pw-headless";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    if (pw_options(2, argv) < 0 || pw_init("fuzz_decoders", nullptr) != 0) std::abort();
    // The shipped definition file, found from this source file's place.
    std::string ini = __FILE__;
    ini = ini.substr(0, ini.rfind('/')) + "/../../etc/DP.INI";
    DpuIniInit(ini.c_str());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    if (size > FV_FRAMESIZE) size = FV_FRAMESIZE;
    std::vector<uint8_t> frame(data, data + size);
    const uint8_t* p = frame.empty() ? nullptr : frame.data();
    const int len = int(size);

    PW_WIN list = pw_open(2, 1, 1, 78, "Frame", 0, 1);
    if (!list) std::abort();
    FvPrintSummaryOf(list, p, len, uint16_t(len), 3601000123u, 0);
    FvPrintInfoOf(list, p, len);
    pw_close(list);
    // The network view's line of the same frame.
    char net[160];
    FvNetInfo(p, len, net, sizeof net);

    // Keys end every view; the ones that browse get cursor keys and Ctrl-R first.
    const ProtoNet& own = ProtoNetOf(DpuFrame(p, len));
    const char* keys =
        own.wholeOnCtrlR ? "Down PgDn Up PgUp C-R Down PgDn Esc" : "Down PgDn Up PgUp Esc";
    if (own.decode == ProtoDecodeArp) keys = "Esc";
    if (pwl_feedkeys(keys) != 0) std::abort();
    FvShowFrame(p, len, uint16_t(len));
    // The same bytes as a frame of another link type, whole and cut.
    char link[160];
    FvFormatLinkSummary(link, sizeof link, "LINUX_SLL2", uint16_t(len), 3601000123u, 0);
    FvFormatLinkInfo(link, sizeof link, "RAW", uint32_t(len));
    if (pwl_feedkeys("Down PgDn Up PgUp Esc Esc") != 0) std::abort();
    FvShowLinkFrame("RAW", p, len, uint32_t(len));
    FvShowLinkFrame("RAW", p, len, uint32_t(len) + 1);

    // Every decoder of the table on the same bytes, as text.
    size_t count = 0;
    const ProtoNet* protos = ProtoNets(&count);
    for (size_t k = 0; k < count; k++) (void)FvDecodeTextAs(protos[k], p, len, uint16_t(len));

    // Every application row on the same bytes as its message, over UDP and TCP.
    int apps = 0;
    const Proto* app = ProtoApps(&apps);
    const DpuFrame msg(p, len);
    for (int k = 0; k < apps; k++) {
        for (uint8_t transport : {uint8_t(17), uint8_t(6)}) {
            // The message's length unknown, the bytes all of it, and a cut
            // one: a length field past the message is bad only in the second.
            for (int whole : {-1, len, len + 1}) {
                const ProtoAt at{transport, 40000, app[k].keys[0].value, whole};
                TextSink sink;
                if (app[k].decode) app[k].decode(sink, msg, at);
                char line[256];
                ProtoLine l(line, sizeof line);
                if (app[k].summary) app[k].summary(l, msg, at);
            }
            if (app[k].looks) (void)app[k].looks(msg);
        }
    }
    return 0;
}

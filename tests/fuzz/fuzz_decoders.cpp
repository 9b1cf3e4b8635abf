// Fuzz target of the frame decoders: the input is one captured frame. It is
// listed (summary and Info, and the network view's line), shown in its own detail view with the data part
// browsed by a fixed key sequence, and decoded by every decoder of the
// protocol table as well. The frame lies in a buffer of exactly its size, so any read past the
// captured length is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvlist.h"
#include "platform/pw/pw.h"


namespace {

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
    const FvProto& own = FvProtoOf(DpuFrame(p, len));
    const char* keys = own.wholeOnCtrlR ? "Down PgDn Up PgUp C-R Down PgDn Esc" : "Down PgDn Up PgUp Esc";
    if (own.decode == FvDecodeArp) keys = "Esc";
    if (pwl_feedkeys(keys) != 0) std::abort();
    FvShowFrame(p, len, uint16_t(len));

    // Every decoder of the table on the same bytes, as text.
    size_t count = 0;
    const FvProto* protos = FvProtos(&count);
    for (size_t k = 0; k < count; k++) (void)FvDecodeTextAs(protos[k], p, len, uint16_t(len));
    return 0;
}

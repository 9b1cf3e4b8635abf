// Fuzz target of the filter editors' text parsing: the input is a sequence
// of "item text" lines, each the text typed into one editor of a record's
// edit list (1 destination, 2 source, 3 protocol, 4 contents, 5 contents
// offset, 6 device, 7 and 8 size limits), texts of any length. The record
// must stay whole: contents of at most what the editor takes, held exactly
// when on, and all its memory given back when the record goes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NPD/FILT/pktfilt.h"
#include "apps/filtedit/filtmenu.h"
#include "memory/ipbuf.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

uint32_t SetUp()
{
    Check(IPBufInit(4, 65000) == 0);
    return FreeMem();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t freeMem = SetUp();
    const std::string text(reinterpret_cast<const char*>(data), size);
    _PKTFILT* f = FiltNew(FILT_POS_PACKET);
    Check(f != nullptr);
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (line.empty()) continue;
        const int item = line[0] - '0';
        // What an editor hands on is a C string: up to the first NUL.
        const std::string typed = line.size() > 2 ? line.c_str() + 2 : "";
        const bool dest = f->DestOn, src = f->SrcOn;
        FiltApplyTyped(f, item, typed.c_str());
        if (item == 1) Check(f->DestOn == !typed.empty() && f->SrcOn == src);
        if (item == 2) Check(f->SrcOn == !typed.empty() && f->DestOn == dest);
        if (item == 3) Check(f->ProtOn == 1);
        const unsigned char* contents = f->pContents;
        Check(f->ContentsLength >= 0 && f->ContentsLength <= 756);
        Check((contents != nullptr) == (f->ContentsLength > 0));
        if (item == 4) {
            Check(f->ContentsLength == static_cast<int>(std::min<size_t>(typed.size(), 1513) / 2));
            Check(f->ContentsOn == (f->ContentsLength > 0));
        }
    }
    FiltFreeAll();
    Check(IPBMCheck() == 0 && FreeMem() == freeMem);
    return 0;
}

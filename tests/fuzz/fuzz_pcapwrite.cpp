// Fuzz target of the capture file formats' encoders and record scans. The
// input's first bytes pick a device layout and a cut; the rest, cut into
// frames, is encoded in each format, and the scan must find every record of
// the encoding, the records before any cut, and no more than the bytes given
// of the raw input read as records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpupcap.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    DpuPcapDevices devs;
    for (int k = 0; k < DPU_PCAP_DEVICES; ++k) {
        devs.dev[k].used = (data[0] >> k) & 1;
        devs.dev[k].byAddress = (data[0] >> (k + 4)) & 1;
        devs.dev[k].direction = static_cast<uint8_t>((data[1] >> (2 * k)) & 3);
        std::memcpy(devs.dev[k].address, data + 1, 3);
    }
    const size_t cut = data[2] | data[3] << 8;
    data += 4;
    size_t n = size - 4;
    static std::vector<uint8_t> file;
    for (const char* name : {"x.dmp", "x.pcap", "x.pcapng"}) {
        const DpuFileFormat& f = DpuFormatFor(name);
        uint32_t records = 0;
        Check(f.whole(data, n, n > cut ? cut : n, &records) <= (n > cut ? cut : n));
        file.clear();
        size_t frames = 0;
        bool origin = true;
        for (size_t at = 0; at < n;) {
            const size_t length = std::min<size_t>(data[at], n - at);
            _DPBUF b{};
            b.Device = static_cast<int16_t>(data[at] % (DPU_PCAP_DEVICES + 1));
            b.Time = static_cast<uint32_t>(at * 1000);
            b.Length = static_cast<uint16_t>(length);
            b.pData = const_cast<uint8_t*>(data + at);
            uint8_t head[DPU_RECHEAD_MAX], tail[DPU_RECTAIL_MAX];
            const size_t before = file.size();
            if (origin) {
                const size_t k = f.origin(head, DpuDumpOrigin{static_cast<int64_t>(at), 0});
                file.insert(file.end(), head, head + k);
            }
            size_t tailLen = 0;
            const size_t headLen =
                f.frame(head, tail, &tailLen, b, static_cast<int64_t>(at) * 7, devs);
            Check(headLen <= DPU_RECHEAD_MAX && tailLen <= DPU_RECTAIL_MAX);
            file.insert(file.end(), head, head + headLen);
            file.insert(file.end(), b.pData, b.pData + length);
            file.insert(file.end(), tail, tail + tailLen);
            Check(file.size() - before == f.cost(length, origin));
            origin = false;
            ++frames;
            at += length + 1;
        }
        Check(f.whole(file.data(), file.size(), file.size(), &records) == file.size());
        Check(records == frames);
        const size_t done = file.size() > cut ? cut : file.size();
        Check(f.whole(file.data(), file.size(), done, &records) <= done && records <= frames);
        uint8_t buf[DPU_FILEHEAD_MAX > DPU_TRAILER_MAX ? DPU_FILEHEAD_MAX : DPU_TRAILER_MAX];
        Check(f.header(buf, devs) <= DPU_FILEHEAD_MAX);
        Check(f.trailer(buf, static_cast<int64_t>(n), devs) <= DPU_TRAILER_MAX);
    }
    return 0;
}

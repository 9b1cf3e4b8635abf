// Metrics application: listens from its initialisation (before the program
// gives up its privileges, so that a port below 1024 can be had) and serves
// in its free-time turns. The counters it shows only grow: the devices'
// 32-bit counters are summed into 64 bits turn by turn, and a count that
// goes back (a Reset of the capture) adds what it counts afresh.
#include "apps/metrics/metrics.h"

#include <cstdio>
#include <cstring>

#include "FUTIL/futil.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpinfo.h"
#include "apps/capture/pktcapt.h"
#include "apps/metrics/httpserve.h"
#include "apps/metrics/promtext.h"
#include "apps/traffic/ipfixexp.h"
#include "apps/traffic/traffic.h"
#include "log/err.h"

// Turns readings of the devices, the capture, the traffic statistics and the IPFIX export into a
// text page for the HTTP server. The address comes from the command line or the configuration file
// and must be settled before the initialisation event, which clears the totals and opens the
// server with a buffer sized from the protocol table. Each update event then takes the readings
// and gives the server one turn, in which it may call back for the page. Both paths change the
// same unlocked totals, so they must run on one thread.
_DPAPPS DpaMetrics = {
    "Metrics",
    MetricsProcessEvent,
    0,  // Status
    uint16_t(DPEV_INIT | DPEV_END | DPEV_START | DPEV_STOP | DPEV_UPDATE),
    DPEV_START,  // StartMask: serves from the start
    0,
    0,  // TimerMask, TimerValue
    0,
    0,
    0,
    0,
    {},
    {},
};

namespace {

// Counts the closing 0, so an address text has at most 127 characters.
constexpr int kSettingRoom = 128;
// Room of the page: the fixed families, and per protocol row two samples of
// at most a name of three cells.
constexpr size_t kFixedRoom = size_t{32} * 1024;
constexpr size_t kProtoSampleRoom = 256;

// Both writers check the text with HttpServeParse before storing it here; Init hands it to
// HttpServeOpen.
char Listen[kSettingRoom];     // --metrics, or [DISPATCHER] METRICS
bool FromCommandLine = false;  // --metrics counts before the setting

// A count that only grows, fed with a reading that may wrap at 2^32 (wraps)
// or start again from 0 (restarts).
struct Total {
    uint64_t last = 0;
    uint64_t total = 0;
    // The difference is taken modulo 2^32, so one wrap between two readings is harmless: last
    // 4294967290 and now 4 add 10. Two wraps would lose 2^32 unnoticed.
    void Wrapping(uint32_t now)
    {
        total += static_cast<uint32_t>(now - static_cast<uint32_t>(last));
        last = now;
    }
    // A reading below the last one means the source began again at 0, so the whole reading is new:
    // last 500 and now 30 add 30, where a plain difference would underflow.
    void Restarting(uint64_t now)
    {
        total += now >= last ? now - last : now;
        last = now;
    }
};

// Per device: frames, bytes, then the missed frames by cause.
constexpr int kLossCauses[] = {DPDEV_LOSS_NOBUFFER, DPDEV_LOSS_DRIVER, DPDEV_LOSS_TOOLONG};
// In the order of kLossCauses. The same index picks the cause, its name and its total in missed,
// so the three must change together.
constexpr const char* kLossNames[] = {"buffers", "ring", "length"};
struct DevTotals {
    Total frames, bytes, missed[3];
};
// Indexed by device slot, like the dev argument of the DpDev calls.
DevTotals Devices[DPDEV_SLOTS];
Total CaptFrames, CaptBytes, CaptFiles;

// The capture's states by the names the page gives them.
struct StateName {
    int16_t state;
    const char* name;
};
// A state without a row here would leave all samples of the capture's state family at 0, so a new
// state needs its row.
constexpr StateName kCaptureStates[] = {
    {CAPT_WAITING, "waiting"},
    {CAPT_RUNNING, "running"},
    {CAPT_FRAMELIMIT, "frame_limit"},
    {CAPT_SIZELIMIT, "size_limit"},
    {CAPT_TIMELIMIT, "time_limit"},
    {CAPT_STOPFILTER, "stop_filter"},
    {CAPT_WRITEERROR, "write_error"},
    {CAPT_SOURCESDONE, "sources_done"},
    {CAPT_STOPPED, "stopped"},
    {CAPT_NOFILE, "no_file"},
    {CAPT_SOURCESFAILED, "sources_failed"},
    {CAPT_COUNTED, "counted"},
};
// DPDEV_NONE is not listed because the page skips slots in that state.
constexpr int16_t kDeviceStates[] = {DPDEV_RUNNING, DPDEV_ENDED, DPDEV_FAILED};

// Takes the readings into the totals; often enough that no 32-bit counter
// wraps twice between two turns.
void Sample()
{
    for (int16_t dev = 0; dev < DPDEV_SLOTS; ++dev) {
        const _DPSTAT* s = DpDevGetStatistics(dev);
        // A slot without statistics keeps its totals, so its counters do not fall back.
        if (s == nullptr) continue;
        DevTotals& t = Devices[dev];
        // Relaxed loads are enough, as each counter is summed on its own; frames and bytes may
        // stem from slightly different moments.
        t.frames.Wrapping(s->Packets.load(std::memory_order_relaxed));
        t.bytes.Wrapping(s->Bytes.load(std::memory_order_relaxed));
        for (int c = 0; c < 3; ++c) t.missed[c].Wrapping(DpDevGetLoss(dev, kLossCauses[c]));
    }
    CaptFrames.Restarting(PktCaptWritten());
    CaptBytes.Restarting(PktCaptBytesWritten());
    CaptFiles.Restarting(PktCaptFiles());
}

// One family at a time: a family's samples follow its HELP and TYPE lines.
void ProtocolFrames(const char* name, uint64_t frames, uint64_t, void* ctx)
{
    const PromLabel l[] = {{"protocol", name}};
    // ctx is the PromText of the page being written, handed through by TrafficProtocolTotals.
    static_cast<PromText*>(ctx)->Sample("kestrova_protocol_frames_total", l, 1, frames);
}

// Separate from ProtocolFrames because frames and bytes are two families, so the rows are walked
// once for each.
void ProtocolBytes(const char* name, uint64_t, uint64_t bytes, void* ctx)
{
    const PromLabel l[] = {{"protocol", name}};
    static_cast<PromText*>(ctx)->Sample("kestrova_protocol_bytes_total", l, 1, bytes);
}

// Gives MetricsPage the signature the server calls. The context is unused, since the readings are
// file-wide.
size_t Page(char* buf, size_t room, void*)
{
    return MetricsPage(buf, room);
}

void InfoLine(char* out, int size)
{
    MetricsStatus(out, size);
}

// Returns 0, or -1 when the server can't be opened, with the cause in the error log. The page
// buffer is sized once, here: a protocol room of 10 gives 32768 + 256 * 2 * 21 = 43520 bytes.
int16_t Init()
{
    // With last at 0, the first Sample takes in each present reading whole: a counter standing at
    // 5000 starts its total at 5000.
    for (DevTotals& d : Devices) d = DevTotals{};
    CaptFrames = CaptBytes = CaptFiles = Total{};
    Sample();  // the counters as they stand now count from here
    // Traffic, listed before, has read the size of its protocol table.
    const size_t room =
        kFixedRoom + kProtoSampleRoom * 2 * (2 * static_cast<size_t>(TrafficProtocolRoom()) + 1);
    char why[300];
    if (!HttpServeOpen(Listen, room, Page, nullptr, why, sizeof why)) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL, "Metrics: %s", why);
        return -1;
    }
    DpInfoAddLine(InfoLine);
    ErrError(ERR_MOD_DP, ERR_MESSAGE, "Metrics on %s", HttpServeAddress());
    return 0;
}

}  // namespace

// Has to be called before MetricsWanted to take precedence over the setting. On false, an address
// stored earlier stays in force.
bool MetricsSetListen(const char* text)
{
    char host[kSettingRoom];
    uint16_t port = 0;
    // The length is tested first because the copy into Listen would cut a longer text, and a cut
    // port could still be a valid one. host only serves the check.
    if (std::strlen(text) >= sizeof Listen || !HttpServeParse(text, host, sizeof host, &port))
        return false;
    std::snprintf(Listen, sizeof Listen, "%s", text);
    FromCommandLine = true;
    return true;
}

// Returns 1 when an address is set, 0 when none is asked for and -1 when the setting is bad. A
// configuration file that can't be opened counts as no setting, and so does an empty value.
int MetricsWanted()
{
    if (FromCommandLine) return 1;
    // Clears what an earlier call may have stored, so that a setting since removed leaves no
    // address behind.
    Listen[0] = 0;
    FILE* f = std::fopen(ConfigFile, "r");
    if (f == nullptr) return 0;
    int wanted = 0;
    if (FFindSection(f, "DISPATCHER") > 0) {
        char v[kSettingRoom];
        FSetting s;
        char host[kSettingRoom];
        uint16_t port = 0;
        const int16_t r = FGetText(f, "METRICS", v, sizeof v, 1, &s);
        // Two kinds of failure share one message: a value FGetText itself rejects, and a text that
        // was read but is no [ADDRESS:]PORT.
        if (r == FERR_VALUE ||
            (r > 0 && v[0] != 0 && !HttpServeParse(v, host, sizeof host, &port))) {
            ErrSetting(ERR_MOD_DP, "DISPATCHER", "METRICS", s,
                       "[ADDRESS:]PORT of at most %d characters, a port of 1 to 65535",
                       kSettingRoom - 1);
            wanted = -1;
        } else if (r > 0 && v[0] != 0) {
            std::snprintf(Listen, sizeof Listen, "%s", v);
            wanted = 1;
        }
    }
    std::fclose(f);
    return wanted;
}

// Leaves an empty string when the server is closed, and does not touch out when size is 0 or less.
void MetricsStatus(char* out, int size)
{
    if (size <= 0) return;
    const char* at = HttpServeAddress();
    if (at[0] != 0)
        std::snprintf(out, static_cast<size_t>(size), "Metrics on %s", at);
    else
        out[0] = 0;
}

size_t MetricsPage(char* buf, size_t room)
{
    // Fresh readings, so the page does not lag behind by the time since the last update event.
    Sample();
    PromText out(buf, room);
    char device[8];
    const char* source = "";
    // The labels point into device and source, which the next call overwrites, so a device's
    // samples must be written before the labels of the next are made.
    auto devLabels = [&](int16_t dev, PromLabel* l) {
        // The mask leaves at most two hexadecimal digits, also for a negative number: 0x60 gives
        // "0x60", and -1 gives "0xff".
        std::snprintf(device, sizeof device, "0x%02x", DpDevGetIntr(dev) & 0xFF);
        DpDevGetState(dev, &source, nullptr);
        l[0] = {"device", device};
        l[1] = {"source", source};
    };
    // Writes one family: its header lines once, then the samples of each slot in use. value gets
    // the slot and its labels, and may fill the third for a cause or a state.
    auto perDevice = [&](const char* name, const char* type, const char* help, auto value) {
        out.Family(name, type, help);
        for (int16_t dev = 0; dev < DPDEV_SLOTS; ++dev) {
            if (DpDevGetState(dev, nullptr, nullptr) == DPDEV_NONE) continue;
            PromLabel l[3];
            devLabels(dev, l);
            value(dev, l);
        }
    };
    perDevice("kestrova_device_frames_total", "counter",
              "Frames the device's driver announced, missed ones included.",
              [&](int16_t dev, PromLabel* l) {
                  out.Sample("kestrova_device_frames_total", l, 2, Devices[dev].frames.total);
              });
    perDevice("kestrova_device_bytes_total", "counter", "Bytes of the frames the device announced.",
              [&](int16_t dev, PromLabel* l) {
                  out.Sample("kestrova_device_bytes_total", l, 2, Devices[dev].bytes.total);
              });
    perDevice("kestrova_device_missed_frames_total", "counter",
              "Frames of the device that were missed, by cause: no buffer free, the driver's "
              "ring full, too long for the buffers.",
              [&](int16_t dev, PromLabel* l) {
                  for (int c = 0; c < 3; ++c) {
                      l[2] = {"cause", kLossNames[c]};
                      out.Sample("kestrova_device_missed_frames_total", l, 3,
                                 Devices[dev].missed[c].total);
                  }
              });
    perDevice("kestrova_device_state", "gauge",
              "How the device's driver stands: 1 for its state, 0 for the others.",
              [&](int16_t dev, PromLabel* l) {
                  const int16_t now = DpDevGetState(dev, nullptr, nullptr);
                  // One sample for each listed state, so a change shows as one series going to 0
                  // and another to 1 rather than as a series that vanishes.
                  for (const int16_t s : kDeviceStates) {
                      l[2] = {"state", DpDevStateName(s)};
                      out.Sample("kestrova_device_state", l, 3, now == s ? 1 : 0);
                  }
              });

    out.Family("kestrova_capture_frames_written_total", "counter",
               "Frames the capture wrote into its dump files.");
    out.Sample("kestrova_capture_frames_written_total", nullptr, 0, CaptFrames.total);
    out.Family("kestrova_capture_bytes_written_total", "counter",
               "Bytes the capture wrote into its dump files, headers included.");
    out.Sample("kestrova_capture_bytes_written_total", nullptr, 0, CaptBytes.total);
    out.Family("kestrova_capture_files_total", "counter", "Dump files the capture created.");
    out.Sample("kestrova_capture_files_total", nullptr, 0, CaptFiles.total);
    out.Family("kestrova_capture_state", "gauge",
               "How the capture stands, running or why it stopped: 1 for its state, 0 for the "
               "others.");
    const int16_t capture = PktCaptGetState();
    for (const StateName& s : kCaptureStates) {
        const PromLabel l[] = {{"state", s.name}};
        out.Sample("kestrova_capture_state", l, 1, capture == s.state ? 1 : 0);
    }

    out.Family("kestrova_protocol_frames_total", "counter",
               "Frames of each row of Traffic's protocol mix since the start; a type's row "
               "counts the frames of the protocols under it too.");
    // The call hands &out to ProtocolFrames for each row, so the samples land right after the
    // family lines above.
    TrafficProtocolTotals(ProtocolFrames, &out);
    out.Family("kestrova_protocol_bytes_total", "counter",
               "Bytes of each row of Traffic's protocol mix since the start.");
    TrafficProtocolTotals(ProtocolBytes, &out);

    const IpfixCounts x = IpfixGetCounts();
    out.Family("kestrova_ipfix_records_total", "counter", "IPFIX flow records sent.");
    out.Sample("kestrova_ipfix_records_total", nullptr, 0, x.records);
    out.Family("kestrova_ipfix_failed_records_total", "counter",
               "IPFIX flow records that could not be sent.");
    out.Sample("kestrova_ipfix_failed_records_total", nullptr, 0, x.failed);
    out.Family("kestrova_ipfix_messages_total", "counter", "IPFIX messages sent.");
    out.Sample("kestrova_ipfix_messages_total", nullptr, 0, x.messages);

    // The request being answered is already in pages, as the server counts it before it asks for
    // the page.
    const HttpServeCounts h = HttpServeGetCounts();
    out.Family("kestrova_metrics_requests_total", "counter",
               "Requests to this endpoint: answered with the page, or refused.");
    const PromLabel page[] = {{"answer", "page"}}, refused[] = {{"answer", "refused"}},
                    late[] = {{"answer", "timeout"}};
    out.Sample("kestrova_metrics_requests_total", page, 1, h.pages);
    out.Sample("kestrova_metrics_requests_total", refused, 1, h.refused);
    out.Sample("kestrova_metrics_requests_total", late, 1, h.timeouts);
    return out.Length();
}

// DPEV_START and DPEV_STOP only switch the taking of connections, which also drops the open ones;
// the socket and its port are held from DPEV_INIT to DPEV_END.
int16_t MetricsProcessEvent(uint16_t event)
{
    switch (event) {
        case DPEV_INIT:
            return Init();
        case DPEV_END:
            DpInfoAddLine(nullptr);
            HttpServeClose();
            return 0;
        case DPEV_START:
            HttpServeAccepting(true);
            return 0;
        case DPEV_STOP:
            HttpServeAccepting(false);
            return 0;
        case DPEV_UPDATE:
            // Taken on each update even if no one asks for the page, because a counter that
            // wrapped twice between two requests would be summed wrongly.
            Sample();
            HttpServeTurn(clock_ms());
            return 0;
        default:
            return 0;
    }
}

// The capture's pre-filter: the start, packet and stop stages over the filter
// lists, run for every frame the dispatcher offers the capture application.
#include "apps/capture/dpfpkt.h"

#include <cstring>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/filtedit/filtmenu.h"
#include "log/err.h"

// Decides frame by frame what the capture gets: the receive event answers 1 to pass a frame and 0
// to refuse it. Filtering carries the stage between frames. The start lists move it from 0 to 1
// and the stop lists from 1 to 2, while the packet lists settle the verdict without touching it.
// The start, stop and reset events and FiltRestart put it back to 0.
int16_t Filtering;

_DPFILT DpfPkt = {"Pkt", PktProcessEvent, 0, nullptr};

namespace {

// A null head means the list has no records; kind must be one of the FILT_ list indices.
bool Empty(int16_t kind)
{
    return FilterHead[kind] == nullptr;
}

int16_t ReceivePkt()
{
    const _DPBUF* b = DpReceivePkt();
    ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Starting...");
    ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Filtering = %d", Filtering);
    if (b == nullptr) return 0;

    // A stop filter ended the capture: nothing more goes into the dump file.
    if (Filtering == 2) {
        ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Ended.");
        return 0;
    }

    if (Filtering == 0) {
        // With no start filters at all, capturing begins with the first frame.
        if (Empty(FILT_POS_START) && Empty(FILT_NEG_START)) {
            Filtering = 1;
        } else {
            if (FiltListMatch(FILT_POS_START, b)) Filtering = 1;
            ErrDebug(ERR_MOD_CAPTURE, 2,
                     Filtering == 1 ? "DPFPKT=ReceivePkt: Packet passed p-START-filter"
                                    : "DPFPKT=ReceivePkt: Packet didn't pass p-START-filter");
            // A negative match takes back the 1 just set, so the next frame is tried as a start
            // again.
            if (Filtering == 1 && FiltListMatch(FILT_NEG_START, b)) Filtering = 0;
            ErrDebug(ERR_MOD_CAPTURE, 2,
                     Filtering == 1 ? "DPFPKT=ReceivePkt: Packet passed n-START-filter"
                                    : "DPFPKT=ReceivePkt: Packet didn't pass n-START-filter");
        }
        // The frame that opens the capture falls through, so the packet and stop stages judge it
        // too.
        if (Filtering == 0) return 0;
    }

    int16_t verdict = 1;
    if (!Empty(FILT_POS_PACKET) || !Empty(FILT_NEG_PACKET)) {
        bool m = FiltListMatch(FILT_POS_PACKET, b);
        ErrDebug(ERR_MOD_CAPTURE, 2,
                 m ? "DPFPKT=ReceivePkt: Packet passed p-PKT-filter"
                   : "DPFPKT=ReceivePkt: Packet didn't pass p-PKT-filter");
        // An empty positive list accepts everything: with only a negative list, the verdict is 1
        // here and drops to 0 on a negative match.
        verdict = (m || Empty(FILT_POS_PACKET)) ? 1 : 0;
        if (verdict == 1 && FiltListMatch(FILT_NEG_PACKET, b)) verdict = 0;
        ErrDebug(ERR_MOD_CAPTURE, 2,
                 verdict == 1 ? "DPFPKT=ReceivePkt: Packet passed n-PKT-filter"
                              : "DPFPKT=ReceivePkt: Packet didn't pass n-PKT-filter");
    }

    // The stop stage runs whenever a stop list has records, with or without
    // packet filters; the frame that triggers it still takes its verdict.
    if (!Empty(FILT_POS_STOP) || !Empty(FILT_NEG_STOP)) {
        // Filtering is 1 here: state 2 was refused above.
        bool pos = FiltListMatch(FILT_POS_STOP, b);
        ErrDebug(ERR_MOD_CAPTURE, 2,
                 pos ? "DPFPKT=ReceivePkt: Packet passed p-STOP-filter"
                     : "DPFPKT=ReceivePkt: Packet didn't pass p-STOP-filter");
        // The negative list is asked only after a positive match, and a match there keeps the
        // capture running.
        if (pos && !FiltListMatch(FILT_NEG_STOP, b)) {
            ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Packet passed n-STOP-filter");
            Filtering = 2;
        } else {
            ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Packet didn't pass n-STOP-filter");
        }
    }

    ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Ended.");
    return verdict;
}

}  // namespace

int16_t PktProcessEvent(uint16_t event)
{
    switch (event) {
        case DPEV_INIT:
            FilterMenuInit();
            return 0;
        case DPEV_RECEIVEPKT:
            return ReceivePkt();
        case DPEV_START:
            ErrDebug(ERR_MOD_CAPTURE, 1, "DPFPKT=Start: Starting...");
            // The copy takes 12 bytes with its terminator, which FilterFileName must hold.
            std::strcpy(FilterFileName, "default.fil");
            Filtering = 0;
            return 0;
        case DPEV_STOP:
            ErrDebug(ERR_MOD_CAPTURE, 1, "DPFPKT=Stop: Starting...");
            FiltFreeAll();
            Filtering = 0;
            std::strcpy(FilterFileName, "default.fil");
            return 0;
        case DPEV_RESET:
            ErrDebug(ERR_MOD_CAPTURE, 1, "DPFPKT=Reset: Starting...");
            // Unlike the stop event, this leaves FilterFileName as it is.
            FiltFreeAll();
            Filtering = 0;
            return 0;
        default:
            return 0;
    }
}

// Changes the state alone: the filter lists stay loaded, where the stop and reset events free
// them.
void FiltRestart()
{
    Filtering = 0;
}

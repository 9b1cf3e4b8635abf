// One routine per packet driver function, over the common call path.
#include "NPD/PKT/pds.h"

#include <atomic>
#include <cstring>

#include "NPD/PKT/pkt.h"
#include "log/err.h"

namespace {

// Divided by the size of one counter this gives 28 / 4 = 7, the number of counters
// PdsResetStatistics clears.
constexpr int STATISTICS_BYTES = 28;

// Puts the function number in AH and leaves AL zero, so that a caller can OR its own value into
// AL: function 2 gives ax = 0x0200. PdsAccessType replaces the BX set here with the interface
// type.
PktDrvRegs Regs(uint8_t fn, uint16_t handle = 0)
{
    PktDrvRegs r;
    r.ax = static_cast<uint16_t>(fn << 8);
    r.bx = handle;
    return r;
}

}  // namespace

int16_t PdsCheckDriver(int16_t PktInt)
{
    const uint8_t* handler = PktDrvGetVect(PktInt);
    // An empty vector is settled here, before handler + 3 is read.
    if (handler == nullptr) return 0;
    return std::memcmp(handler + 3, PKTDRV_SIGNATURE, sizeof PKTDRV_SIGNATURE) == 0 ? 1 : 0;
}

int16_t PdsCall(int16_t PktInt, PktDrvRegs* pRegs)
{
    // Taken before the interrupt, because results come back in the same registers: after a
    // successful access_type, AX holds the new handle.
    const int16_t function = static_cast<int16_t>(pRegs->ax >> 8);
    PktDrvInt(PktInt, pRegs);
    if (!pRegs->carry) return 0;
    return PktError(PktInt, function, static_cast<int16_t>(pRegs->dx >> 8));
}

int16_t PdsGetInfo(int16_t PktInt, _PKTDEV* pDev)
{
    PktDrvRegs r = Regs(PKTFN_DRIVER_INFO);
    r.ax |= 0xFF;
    int16_t result = PdsCall(PktInt, &r);
    // On a refusal pDev stays as it was; PktInit relies on this for the empty Name it sets
    // beforehand.
    if (result == 0) {
        pDev->Version = r.bx;
        pDev->Type = r.dx;
        pDev->Name = static_cast<const char*>(r.ds_si);
        // CX carries two values: 0x0102 gives class 1 and number 2.
        pDev->Class = static_cast<uint8_t>(r.cx >> 8);
        pDev->Number = static_cast<uint8_t>(r.cx & 0xFF);
        pDev->Functionality = static_cast<uint8_t>(r.ax & 0xFF);
    }
    return result;
}

int16_t PdsAccessType(int16_t PktInt, uint8_t Class, uint16_t Type, uint8_t Number,
                      const uint8_t* pTypeData, uint16_t TypeLen, PktReceiver pReceiver,
                      uint16_t* pHandle)
{
    PktDrvRegs r = Regs(PKTFN_ACCESS_TYPE);
    r.ax |= Class;
    r.bx = Type;
    r.dx = Number;
    r.ds_si = pTypeData;
    r.cx = TypeLen;
    r.receiver = pReceiver;
    int16_t result = PdsCall(PktInt, &r);
    // A caller that passes no pHandle still opens the type; on a refusal *pHandle is left alone.
    if (result == 0 && pHandle) *pHandle = r.ax;
    return result;
}

int16_t PdsReleaseType(int16_t PktInt, uint16_t Handle)
{
    PktDrvRegs r = Regs(PKTFN_RELEASE_TYPE, Handle);
    return PdsCall(PktInt, &r);
}

int16_t PdsSendPkt(int16_t PktInt, const uint8_t* pFrame, uint16_t Length)
{
    PktDrvRegs r = Regs(PKTFN_SEND_PKT);
    r.ds_si = pFrame;
    r.cx = Length;
    return PdsCall(PktInt, &r);
}

int16_t PdsTerminate(int16_t PktInt, uint16_t Handle)
{
    PktDrvRegs r = Regs(PKTFN_TERMINATE, Handle);
    return PdsCall(PktInt, &r);
}

int16_t PdsGetAddress(int16_t PktInt, uint16_t Handle, uint8_t* pBuffer, uint16_t* pLength)
{
    PktDrvRegs r = Regs(PKTFN_GET_ADDRESS, Handle);
    r.es_di = pBuffer;
    // *pLength goes in as the room in pBuffer and comes back, on success only, as the length the
    // driver reports.
    r.cx = *pLength;
    int16_t result = PdsCall(PktInt, &r);
    if (result == 0) *pLength = r.cx;
    return result;
}

int16_t PdsResetInterface(int16_t PktInt, uint16_t Handle)
{
    PktDrvRegs r = Regs(PKTFN_RESET_INTERFACE, Handle);
    return PdsCall(PktInt, &r);
}

int16_t PdsSetRcvMode(int16_t PktInt, uint16_t Handle, uint16_t Mode)
{
    PktDrvRegs r = Regs(PKTFN_SET_RCV_MODE, Handle);
    r.cx = Mode;
    return PdsCall(PktInt, &r);
}

int16_t PdsGetStatistics(int16_t PktInt, uint16_t Handle, uint32_t** ppStatistics)
{
    PktDrvRegs r = Regs(PKTFN_GET_STATISTICS, Handle);
    int16_t result = PdsCall(PktInt, &r);
    // The caller gets a pointer to the driver's live block, not a copy. The const is cast away
    // because PdsResetStatistics writes through it.
    if (result == 0) *ppStatistics = static_cast<uint32_t*>(const_cast<void*>(r.ds_si));
    return result;
}

int16_t PdsResetStatistics(int16_t PktInt, uint16_t Handle)
{
    uint32_t* block = nullptr;
    int16_t result = PdsGetStatistics(PktInt, Handle, &block);
    // Counters are cleared one by one, so a frame arriving meanwhile can leave some already above
    // zero.
    if (result == 0 && block) {
        // The driver counts with atomic increments while frames arrive.
        for (size_t k = 0; k < STATISTICS_BYTES / sizeof *block; ++k)
            std::atomic_ref<uint32_t>(block[k]).store(0, std::memory_order_relaxed);
    }
    return result;
}

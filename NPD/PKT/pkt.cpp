// Driver discovery and bookkeeping: one record per driver found, with the
// handles this program holds open on it, and the error report of every
// refused driver call.
#include "NPD/PKT/pkt.h"

#include <memory>

#include "NPD/PKT/pds.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/dos/interrupts.h"

// Shared by the whole client: PktInit fills it, PktEnd empties it, and the routines in between
// reach it through PktDriverInfo. The handle routines need PktInit to have run, since without a
// record PktAccessType refuses and PktGetHandle finds nothing. The entries point into the pieces
// kept in PktDevPiece, so both tables change together.
_PKTDEV* PktDevTable[PKT_TABLE_SIZE];

namespace {

// The pieces the records were placed in (records need more than the
// allocator's 2-byte alignment), to give them back.
void* PktDevPiece[PKT_TABLE_SIZE];

struct NameOf {
    int16_t Number;
    const char* Text;
};

// Number 8 is no driver call but the client's own start-up, which reports a lack of memory through
// PktError as well.
constexpr NameOf FunctionNames[] = {
    {1, "PdsGetInfo"},        {2, "PdsAccessType"},    {3, "PdsReleaseType"},
    {4, "PdsSendPkt"},        {5, "PdsTerminate"},     {6, "PdsGetAddress"},
    {7, "PdsResetInterface"}, {8, "PktInit"},          {20, "PdsSetRcvMode"},
    {21, "PdsGetRcvMode"},    {22, "PdsSetMulticast"}, {23, "PdsGetMulticast"},
    {24, "PdsGetStatistics"}, {25, "PdsSetAddress"},
};

constexpr NameOf ErrorTexts[] = {
    {1, "Invalid type handle"},  {2, "IF Class not found"},   {3, "IF Type not found"},
    {4, "IF Number not found"},  {5, "Invalid packet type"},  {6, "No multicast support"},
    {7, "Can't Terminate"},      {8, "Invalid receivermode"}, {9, "Insufficient memory"},
    {10, "Type already in use"}, {11, "Bad command"},         {12, "Can't send"},
    {13, "Can't set address"},   {14, "Invalid address"},
};

// Searches instead of indexing because the numbers have gaps (8 is followed by 20); a number that
// is not listed gives "Unknown", never NULL.
template <size_t N>
const char* Lookup(const NameOf (&table)[N], int16_t number)
{
    for (const NameOf& e : table)
        if (e.Number == number) return e.Text;
    return "Unknown";
}

// 0x60 gives 0 and 0x80 gives 32. The range is not checked here: callers test Valid first or loop
// over the vectors themselves.
int Slot(int16_t PktInt)
{
    return PktInt - PKTDRV_FIRST_INT;
}
bool Valid(int16_t PktInt)
{
    return PktInt >= PKTDRV_FIRST_INT && PktInt <= PKTDRV_LAST_INT;
}

// A record in a piece of the allocator, aligned for its pointer field.
_PKTDEV* NewRecord(void*& piece)
{
    // The piece is at least 2-byte aligned, so reaching the record's alignment skips at most
    // alignof - 2 bytes. With an alignment of 8, a piece at an address ending in 2 has its record
    // 6 bytes further on.
    size_t room = sizeof(_PKTDEV) + alignof(_PKTDEV) - 2;
    piece = IPBufGet(static_cast<uint16_t>(room));
    if (!piece) return nullptr;
    void* at = piece;
    // On this failure piece stays set, and the caller has to give it back.
    if (!std::align(alignof(_PKTDEV), sizeof(_PKTDEV), at, room)) return nullptr;
    return new (at) _PKTDEV{};
}

// Frees by the piece, not by the record, whose address may have been moved up for alignment.
// Handles listed in the records are not released with their drivers, so that has to happen
// beforehand; pointers from PktDriverInfo are invalid afterwards.
void FreeRecords()
{
    for (int i = 0; i < PKT_TABLE_SIZE; ++i) {
        if (PktDevPiece[i]) IPBufFree1(PktDevPiece[i]);
        PktDevPiece[i] = nullptr;
        PktDevTable[i] = nullptr;
    }
}

}  // namespace

const char* PktFunctionName(int16_t Function)
{
    return Lookup(FunctionNames, Function);
}
const char* PktErrorText(int16_t Error)
{
    return Lookup(ErrorTexts, Error);
}

int16_t PktError(int16_t PktInt, int16_t Function, int16_t Error)
{
    // Returning the code lets callers report and return in one statement; code 0 passes through
    // without a report.
    if (Error == 0) return 0;
    ErrError(ERR_MOD_DP, Error == PKTERR_BAD_MODE ? ERR_WARNING : ERR_CRITICAL,
             "Packet driver 0x%02x: (%d:%s) returned %d:%s", PktInt, Function,
             PktFunctionName(Function), Error, PktErrorText(Error));
    return Error;
}

// Returns 0 also when no driver is found. A failed allocation or a non-zero callback result ends
// the search early; the records made until then stay in the table until PktEnd or the next
// PktInit.
int16_t PktInit(PktInitCallback pCallback)
{
    ErrDebug(ERR_MOD_DP, 5, "PktInit enter");
    // Records of an earlier search go back first, so that none is lost.
    FreeRecords();
    for (int16_t i = PKTDRV_FIRST_INT; i <= PKTDRV_LAST_INT; ++i) {
        if (!PdsCheckDriver(i)) continue;
        ErrDebug(ERR_MOD_DP, 5, "PktInit found driver at 0x%x", i);
        _PKTDEV* dev = NewRecord(PktDevPiece[Slot(i)]);
        if (!dev) {
            if (PktDevPiece[Slot(i)]) IPBufFree1(PktDevPiece[Slot(i)]);
            PktDevPiece[Slot(i)] = nullptr;
            ErrError(ERR_MOD_DP, ERR_WARNING, "PktInit no memory for 0x%x", i);
            return PktError(i, PKTFN_PKTINIT, PKTERR_NO_SPACE);
        }
        // Entered before the callback runs, so that the callback can already use PktDriverInfo and
        // the handle routines for this vector.
        PktDevTable[Slot(i)] = dev;
        // A driver whose driver_info fails keeps an empty description.
        dev->Name = "";
        // The result is ignored on purpose of the record's lifetime: a driver that refuses is
        // already reported by PdsCall and keeps its table entry.
        PktGetInfo(i, dev);
        if (pCallback) {
            int16_t result = pCallback(i);
            if (result != 0) return result;
        }
    }
    ErrDebug(ERR_MOD_DP, 5, "PktInit okay");
    return 0;
}

int16_t PktEnd()
{
    ErrDebug(ERR_MOD_DP, 5, "PktEnd");
    FreeRecords();
    return 0;
}

_PKTDEV* PktDriverInfo(int16_t PktInt)
{
    return Valid(PktInt) ? PktDevTable[Slot(PktInt)] : nullptr;
}

int16_t PktGetInfo(int16_t PktInt, _PKTDEV* pDev)
{
    ErrDebug(ERR_MOD_DP, 5, "PktGetInfo");
    return PdsGetInfo(PktInt, pDev);
}

int16_t PktAccessType(int16_t PktInt, const uint8_t* pTypeData, uint16_t TypeLen,
                      PktReceiver pReceiver, uint16_t* pHandle)
{
    _PKTDEV* dev = PktDriverInfo(PktInt);
    ErrDebug(ERR_MOD_DP, 5, "PktAccessType");
    if (!dev) return PktError(PktInt, PKTFN_ACCESS_TYPE, PKTERR_BAD_COMMAND);
    // A free entry is found before the driver is asked, so a handle is not opened without a place
    // to record it. With entries {5, 0, 7, ...} the new handle goes into entry 1.
    int free = -1;
    for (int i = 0; i < PKT_MAX_HANDLES && free < 0; ++i)
        if (dev->Handles[i] == 0) free = i;
    if (free < 0) return PktError(PktInt, PKTFN_ACCESS_TYPE, PKTERR_NO_SPACE);
    ErrDebug(ERR_MOD_DP, 6, "PdsAccessType: Class: %d, Type: %d, Number: %d", dev->Class, dev->Type,
             dev->Number);
    uint16_t handle = 0;
    int16_t result = PdsAccessType(PktInt, dev->Class, dev->Type, dev->Number, pTypeData, TypeLen,
                                   pReceiver, &handle);
    if (result == 0) {
        dev->Handles[free] = handle;
        if (pHandle) *pHandle = handle;
    }
    return result;
}

int16_t PktReleaseType(int16_t PktInt, uint16_t Handle)
{
    ErrDebug(ERR_MOD_DP, 5, "PktReleaseType %d, %d", PktInt, Handle);
    int16_t result = PdsReleaseType(PktInt, Handle);
    _PKTDEV* dev = PktDriverInfo(PktInt);
    // The entry is cleared only once the driver has agreed; after a refusal the handle still
    // counts as open. Handle 0 is left out because it marks a free entry.
    if (result == 0 && dev && Handle != 0)
        for (uint16_t& h : dev->Handles)
            if (h == Handle) h = 0;
    ErrDebug(ERR_MOD_DP, 5, "PktReleaseType return %d", result);
    return result;
}

int16_t PktSetRcvMode(int16_t PktInt, uint16_t Handle, uint16_t Mode)
{
    ErrDebug(ERR_MOD_DP, 5, "PktSetRcvMode PktInt: %d Mode: %d Handle: %d", PktInt, Mode, Handle);
    return PdsSetRcvMode(PktInt, Handle, Mode);
}

// Gives the first open handle in table order, which need not be the oldest, since released entries
// are reused. 0 means no record or no open handle.
uint16_t PktGetHandle(int16_t PktInt)
{
    _PKTDEV* dev = PktDriverInfo(PktInt);
    if (!dev) return 0;
    for (int i = 0; i < PKT_MAX_HANDLES; ++i) {
        if (dev->Handles[i] != 0) {
            ErrDebug(ERR_MOD_DP, 5, "PktGetHandle found handle %d at %d", dev->Handles[i], i);
            return dev->Handles[i];
        }
    }
    return 0;
}

int16_t PktGetAddress(int16_t PktInt, uint8_t* pBuffer, uint16_t* pLength)
{
    ErrDebug(ERR_MOD_DP, 5, "PktGetAddress 0x%x", PktInt);
    uint16_t handle = PktGetHandle(PktInt);
    if (handle != 0) {
        ErrDebug(ERR_MOD_DP, 5, "Using handle %d", handle);
        return PdsGetAddress(PktInt, handle, pBuffer, pLength);
    }
    // With no handle open, a temporary one is made just for the query. It has no receiver and
    // exists only while interrupts are disabled.
    static const uint8_t noType[2] = {0xFF, 0xFF};
    int16_t result;
    DisableInterrupts();
    result = PktAccessType(PktInt, noType, sizeof noType, nullptr, &handle);
    if (result == 0) {
        ErrDebug(ERR_MOD_DP, 5, "Created handle %d", handle);
        result = PdsGetAddress(PktInt, handle, pBuffer, pLength);
        // Released even when the address query failed, so the entry does not stay taken. OR keeps
        // a failure of either call; if both fail the codes mix (5 | 10 gives 15), so test the
        // result only against 0.
        result |= PktReleaseType(PktInt, handle);
    }
    EnableInterrupts();
    ErrDebug(ERR_MOD_DP, 5, "Released handle %d", handle);
    return result;
}

int16_t PktResetInterface(int16_t PktInt)
{
    ErrDebug(ERR_MOD_DP, 5, "PktResetInterface");
    // With no handle open, the driver is called with handle 0.
    return PdsResetInterface(PktInt, PktGetHandle(PktInt));
}

int16_t PktSendPkt(int16_t PktInt, const uint8_t* pFrame, uint16_t Length)
{
    ErrDebug(ERR_MOD_DP, 5, "PktSendPacket");
    return PdsSendPkt(PktInt, pFrame, Length);
}

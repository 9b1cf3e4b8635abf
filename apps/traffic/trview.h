// Traffic views: the rows of the Load, Protocols, Talkers and Processes tables as cells
// of text, the same for the screen and for the export.
#pragma once

#include <cstdint>

enum TrViewId : int {
    TRV_LOAD,
    TRV_PROTOCOLS,
    TRV_MACHOSTS,       // Talkers: hosts by hardware address
    TRV_IPHOSTS,        // Talkers: hosts by IP address
    TRV_CONVERSATIONS,  // Talkers: pairs of hosts
    TRV_PROCESSES,      // the local processes and what their sockets carry
    TRV_COUNT
};

// Order of the talker rows: bytes in the last whole second, or since the start.
enum TrSort : int { TRS_LAST, TRS_ALL };

constexpr int TR_MAXCOLS = 8;
constexpr int TR_CELL = 48;  // room of one cell's text

struct TrColumn {
    const char* title;
    int width;
    bool right;  // numbers are right-aligned
};

struct TrCells {
    char c[TR_MAXCOLS][TR_CELL];
};

// Takes room for the sort order of the largest table; false without memory.
bool TrViewInit(int maxRows);
void TrViewEnd();
// Looks up the names of the definition file's fields once it is loaded.
void TrViewNames();
// Sorts the rows of view v; returns how many there are. The rows stay as
// they are until the next call (the counts go on underneath).
int TrViewPrepare(TrViewId v, TrSort sort);
// The columns of view v; returns their number.
int TrViewColumns(TrViewId v, const TrColumn** cols);
// The cells of row i (0 to the count TrViewPrepare gave less one).
void TrViewRow(int i, TrCells* out);
// A protocol row's name as the Protocols view writes its cells, joined by
// '/': "IPv4", "IPv4/TCP", "IPv4/TCP/HTTP", "IPv4/UDP/53 domain".
struct TrKey;
void TrViewProtoName(const TrKey& key, char* out, int size);
// The view's name, as in the window title.
const char* TrViewName(TrViewId v);
// The width the rows are drawn in: the Processes view widens its columns
// with it, and shows command lines from kTrWideCommand on.
void TrViewSetWidth(int cols);
constexpr int kTrWideCommand = 30;
// The device rows' device name: "0 name".
void TrViewSetDevice(int dev, const char* name, uint32_t missed);

// Filter editing menus, shared by the capture and the viewer: the Filters
// menu and its list menus, the edit list of one filter with its editors, the
// host-name and protocol menus built from DP.INI, and the Filter Status window.
#pragma once

#include <cstdint>

#include "NPD/FILT/pktfilt.h"
#include "platform/pw/pw.h"

// Item tables (NULL-terminated) of the Filters menu and of a list menu.
extern const char* const FiltersMenu[];
extern const char* const FilterListMenu[];

// Handler of the Filters menu (opened by the Capture menu's "Filters" item):
// 0 read and 1 write a filter file, 2..7 open the list menu of kind item - 2.
// Returns item, so the cursor stays on it.
int16_t PwmFiltersMenu(int16_t item);
// "Read filter file" of the Filters menu: lets the user choose a file
// ("Filter file", "*.FIL") into FilterFileName and appends its filters to the
// lists. After Esc in the dialog the name used before is read.
void FiltReadFile();
// "Write filter file" of the Filters menu: lets the user edit FilterFileName
// and writes every list to that file, replacing it.
void FiltWriteFile();
// Opens the list menu (add, edit, delete) of the filters of kind, 0..7.
void FilterListEdit(int16_t kind);
// Handler of a list menu: 0 add, 1 edit, 2 delete a filter. Returns 0.
int16_t PwmFilterListMenu(int16_t item);
// Callback of the "Edit filter" list (pw_select) on the filter being edited.
int16_t PwmFilterVars(PW_WIN window, int16_t op, int16_t index);
// Handlers of the "Host names" menus (destination, source) and of the
// "Protocols" menu: item 0 opens the editor, item k takes key k - 1.
int16_t PwmDestHostMenu(int16_t item);
int16_t PwmSrcHostMenu(int16_t item);
int16_t PwmProtocolMenu(int16_t item);

// Stores the text typed into an editor of the edit list into filter f, as
// that editor does: item 1 destination and 2 source address ("xx:xx:..."), 3
// protocol type (hexadecimal), 4 contents (pairs of hexadecimal digits, at
// most 756 bytes), 5 contents offset, 6 device number, 7 lower and 8 upper
// size limit (decimal). An empty address switches its test off.
void FiltApplyTyped(_PKTFILT* f, int item, const char* text);

// Draws the Filter Status window afresh (the first nine filters in kind
// order) and clears StatusRedraw. The capture calls it from its free turn on
// the main flow when StatusRedraw is set, never while a frame is delivered.
void FilterStatusRedraw();

// The pre-filter's init step (DPEV_INIT of DpfPkt): builds the host-name and
// protocol tables from DP.INI (fields HDRADDR and HDRTYPE) and opens the
// Filter Status window. Failures are reported to the error log; the menus
// are then replaced by the plain editors.
void FilterMenuInit();
// Gives the tables back and closes the Filter Status window, so that a test
// can run the init again.
void FilterMenuEnd();

// 1 when the host-name (protocol) table was built from DP.INI, else 0.
extern int16_t HostNamesOk;
extern int16_t ProtocolsOk;

// Filter editing menus: the Filters menu with its filter file dialogs, the
// list menus, the edit list of one filter with its editors, the name menus
// built from DP.INI and the Filter Status window.
#include "apps/filtedit/filtmenu.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NPD/DPU/dpuini.h"
#include "NPD/FILT/filtfile.h"
#include "NPD/FILT/pktfilt.h"
#include "log/err.h"

const char* const FiltersMenu[] = {
    "Read filter file",        "Write filter file",      "Positive packet filters",
    "Negative packet filters", "Positive start filters", "Negative start filters",
    "Positive stop filters",   "Negative stop filters",  nullptr,
};

const char* const FilterListMenu[] = {"Add filter", "Edit filter", "Delete filter", nullptr};

int16_t HostNamesOk = 0;
int16_t ProtocolsOk = 0;

namespace {

// A name table from one field of DP.INI: the keys one every 6 bytes, the
// descriptions in 20-byte slots (slot 0 "Self define", slot k + 1 key k),
// and the menu items pointing at the slots.
struct NameTable {
    uint8_t* keys = nullptr;
    char* desc = nullptr;
    const char** menu = nullptr;
    int count = 0;

    uint8_t* key(int k) const { return keys + kKeySize * static_cast<ptrdiff_t>(k); }
    char* slot(int s) const { return desc + DPU_DEFSLOT * static_cast<ptrdiff_t>(s); }
    static constexpr int kKeySize = 6;
};

NameTable adres;  // HDRADDR: adres_keys, adres_desc, HostNameMenu
NameTable prot;   // HDRTYPE: prot_keys, prot_desc, ProtocolMenu

int16_t CurrentKind = 0;
_PKTFILT* CurrentFilter = nullptr;
int16_t listPos = 0;  // the list menu's current item
int16_t hostPos = 0;  // shared by the destination and source menus
int16_t protPos = 0;
PW_WIN FilterStatusWin = nullptr;
// List position of the filter file choice dialog, kept between readings.
int16_t fileIndex = 0;

const char* const ListTitle[FILT_LISTS] = {
    "Positive packet filter", "Negative packet filter", "Positive start filter",
    "Negative start filter",  "Positive stop filter",   "Negative stop filter",
    "Frames shown",           "Frames hidden",
};

// The edit list's item texts, in the order of the filter's variables.
constexpr int VAR_ITEMS = 9;
const char* const VarLabel[VAR_ITEMS] = {
    "Filter number: ",
    "Destination address: ",
    "Source address: ",
    "Protocol type: ",
    "Contents: ",
    "contents Offset: ",
    "device Number: ",
    "packet size Lower limit: ",
    "packet size Upper limit: ",
};
const char VarHotKey[VAR_ITEMS + 1] = "FDSPCONLU";
constexpr int kEditListCols = 60;

// The edit list shows the contents in a text of 1520 characters, the
// contents editor edits at most 1513 characters.
constexpr int SHOW_TEXT = 1520;
constexpr int SHOW_BYTES = (SHOW_TEXT - 1) / 2;  // 759
constexpr int EDIT_CHARS = 1513;
constexpr int EDIT_BYTES = EDIT_CHARS / 2;  // 756

int AddressLength()
{
    return std::min<int>(hdrinfo->AddressLength, 6);
}

int TypeLength()
{
    return std::min<int>(hdrinfo->TypeLength, 2);
}

void FreeTable(NameTable& t)
{
    std::free(t.keys);
    std::free(t.desc);
    std::free(t.menu);
    t = NameTable{};
}

// Builds a table from a field of the definition file; true when both its
// keys and its menu were built.
bool BuildTable(const char* field, NameTable& t, const char* keysFault, const char* descFault)
{
    int16_t id = DpuIniFindId(field);
    if (id < 0) return false;
    int n = std::max<int>(DpuIniCountDefs(id), 0);
    // Cleared, so that keys shorter than 6 bytes compare on defined bytes.
    const size_t slots = static_cast<size_t>(n) + 1;
    t.keys = static_cast<uint8_t*>(std::calloc(NameTable::kKeySize * slots, 1));
    if (t.keys)
        DpuIniGetKeys(id, t.keys);
    else
        ErrError(ERR_MOD_CAPTURE, ERR_WARNING, "%s", keysFault);
    t.menu = static_cast<const char**>(std::calloc(slots + 1, sizeof(char*)));
    t.desc = static_cast<char*>(std::calloc(DPU_DEFSLOT * slots, 1));
    if (t.menu && t.desc) {
        DpuIniGetDefs(id, t.desc);
        std::snprintf(t.desc, DPU_DEFSLOT, "Self define");
        for (int i = 0; i <= n; i++) t.menu[i] = t.slot(i);
        t.menu[n + 1] = nullptr;
    } else {
        ErrError(ERR_MOD_CAPTURE, ERR_WARNING, "%s", descFault);
    }
    t.count = n;
    if (t.keys && t.menu && t.desc) return true;
    FreeTable(t);
    return false;
}

// The description of the first key whose first len bytes equal bytes, or NULL.
const char* NameOf(const NameTable& t, int16_t ok, const unsigned char* bytes, int len)
{
    if (!ok) return nullptr;
    for (int k = 0; k < t.count; k++)
        if (std::memcmp(t.key(k), bytes, static_cast<size_t>(len)) == 0) return t.slot(k + 1);
    return nullptr;
}

void Hex(char* text, int size, const unsigned char* bytes, int count)
{
    text[0] = '\0';
    char* at = text;
    for (int i = 0; i < count && 2 * i + 2 < size; i++, at += 2)
        std::snprintf(at, 3, "%02x", bytes[i]);
}

void FormatAddress(char* text, int size, const unsigned char* a)
{
    std::snprintf(text, static_cast<size_t>(size), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1],
                  a[2], a[3], a[4], a[5]);
}

// One editor: a one-row window over which text (at most maxlen characters)
// is edited. Returns the editor's result, 27 after Esc.
int EditText(const char* title, char* text, int maxlen)
{
    PW_WIN w = pw_open(10, 12, 1, 52, title, 0, 5);
    if (!w) return 27;
    pw_shade(w);
    int result = pw_input(w, 0, 1, "", 0, 1, 50, text, maxlen, nullptr, 3);
    pw_close(w);
    return result;
}

// Edits a value shown as shown (empty when its test is off). A value longer
// than the editor takes is shown cut, and then Esc leaves the value as it
// was instead of storing the cut text. False when nothing is to be stored.
bool EditValue(const char* title, const char* shown, char* text, int maxlen, bool cut = false)
{
    cut = cut || static_cast<int>(std::strlen(shown)) > maxlen;
    const size_t n = std::min(std::strlen(shown), static_cast<size_t>(maxlen));
    std::memcpy(text, shown, n);
    text[n] = '\0';
    int result = EditText(title, text, maxlen);
    StatusRedraw = 1;
    return !(cut && result == 27);
}

// Six hexadecimal numbers from the character positions 0, 3, 6, 9, 12 and
// 15 of text, each into one byte; a number that cannot be read leaves its byte.
void ReadTypedAddress(const char* text, unsigned char* address)
{
    size_t length = std::strlen(text);
    for (int i = 0; i < 6; i++) {
        size_t at = 3 * static_cast<size_t>(i);
        if (at >= length) continue;
        char* end = nullptr;
        unsigned long v = std::strtoul(text + at, &end, 16);
        if (end != text + at) address[i] = static_cast<unsigned char>(v);
    }
}

// The standard decimal conversion (0 for a text that is no number).
long Decimal(const char* text)
{
    return std::strtol(text, nullptr, 10);
}

void EditAddress(bool dest)
{
    _PKTFILT* f = CurrentFilter;
    unsigned char* address = dest ? f->DestAddress : f->SrcAddress;
    char shown[18] = "";
    if (dest ? f->DestOn : f->SrcOn) FormatAddress(shown, sizeof shown, address);
    char text[18];
    if (EditValue(dest ? "Destination address" : "Source address", shown, text, 17))
        FiltApplyTyped(f, dest ? 1 : 2, text);
}

void EditProtocol()
{
    _PKTFILT* f = CurrentFilter;
    char shown[8] = "";
    if (f->ProtOn) std::snprintf(shown, sizeof shown, "%x", static_cast<unsigned>(f->ProtType));
    char text[5];
    if (EditValue("Protocol type", shown, text, 4)) FiltApplyTyped(f, 3, text);
}

void EditContents()
{
    _PKTFILT* f = CurrentFilter;
    int length = f->ContentsOn && f->pContents ? f->ContentsLength : 0;
    // Contents from a filter file can be longer than the editor takes.
    if (length > EDIT_BYTES)
        pw_warning("Contents of %d bytes too long to edit: the first %d are shown", length,
                   EDIT_BYTES);
    char shown[EDIT_CHARS + 1];
    Hex(shown, sizeof shown, f->pContents, std::min(length, EDIT_BYTES));
    char text[EDIT_CHARS + 1];
    if (EditValue("Contents", shown, text, EDIT_CHARS, length > EDIT_BYTES))
        FiltApplyTyped(f, 4, text);
}

// The editors of the contents offset, device number and size limits.
void EditNumber(int item)
{
    static const struct {
        const char* title;
        int maxlen;
    } editors[] = {{"Contents offset", 4},
                   {"Device number", 1},
                   {"Packet size lower limit", 4},
                   {"Packet size upper limit", 4}};
    if (item < 5 || item > 8) return;
    _PKTFILT* f = CurrentFilter;
    char shown[12] = "";
    if (item == 5 && f->ContentsOn) std::snprintf(shown, sizeof shown, "%d", f->ContentsOffset);
    if (item == 6 && f->DeviceOn) std::snprintf(shown, sizeof shown, "%d", f->DeviceNumber);
    if (item >= 7 && f->SizeOn)
        std::snprintf(shown, sizeof shown, "%u",
                      static_cast<unsigned>(item == 7 ? f->SizeLower : f->SizeUpper));
    char text[5];
    if (EditValue(editors[item - 5].title, shown, text, editors[item - 5].maxlen))
        FiltApplyTyped(f, item, text);
}

void DrawVar(PW_WIN w, int item)
{
    const _PKTFILT* f = CurrentFilter;
    static char value[SHOW_TEXT];
    value[0] = '\0';
    switch (item) {
        case 0:
            std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(f->Number));
            break;
        case 1:
            if (f->DestOn) FormatAddress(value, sizeof value, f->DestAddress);
            break;
        case 2:
            if (f->SrcOn) FormatAddress(value, sizeof value, f->SrcAddress);
            break;
        case 3:
            if (f->ProtOn)
                std::snprintf(value, sizeof value, "%x", static_cast<unsigned>(f->ProtType));
            break;
        case 4:
            // Longer contents are cut to what the text holds (warned at opening).
            if (f->ContentsOn && f->pContents)
                Hex(value, sizeof value, f->pContents,
                    std::min<int>(f->ContentsLength, SHOW_BYTES));
            break;
        case 5:
            if (f->ContentsOn) std::snprintf(value, sizeof value, "%d", f->ContentsOffset);
            break;
        case 6:
            if (f->DeviceOn) std::snprintf(value, sizeof value, "%d", f->DeviceNumber);
            break;
        case 7:
            if (f->SizeOn)
                std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(f->SizeLower));
            break;
        case 8:
            if (f->SizeOn)
                std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(f->SizeUpper));
            break;
        default:
            return;
    }
    // A value longer than the room left of the frame ends in a '>' mark.
    int cols = 0;
    pw_inner(w, nullptr, &cols);
    const int room = cols - 1 - static_cast<int>(std::strlen(VarLabel[item]));
    if (room > 0 && static_cast<int>(std::strlen(value)) > room) {
        value[room - 1] = '>';
        value[room] = '\0';
    }
    pw_printf(w, "%s%s", VarLabel[item], value);
}

void EnterVar(int item)
{
    switch (item) {
        case 1:
            if (HostNamesOk)
                pw_menu(10, 12, 0, 0, "Host names", adres.menu, PwmDestHostMenu, &hostPos);
            else
                EditAddress(true);
            break;
        case 2:
            if (HostNamesOk)
                pw_menu(10, 12, 0, 0, "Host names", adres.menu, PwmSrcHostMenu, &hostPos);
            else
                EditAddress(false);
            break;
        case 3:
            if (ProtocolsOk)
                pw_menu(10, 12, 0, 0, "Protocols", prot.menu, PwmProtocolMenu, &protPos);
            else
                EditProtocol();
            break;
        case 4:
            EditContents();
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            EditNumber(item);
            break;
        default:
            break;
    }
}

void OpenEditList()
{
    // As wide as the screen leaves right of the list: the values typed into
    // it (addresses, the contents) show whole, or cut with a mark.
    pw_select(14, 18, 0, kEditListCols, "Edit filter", PwmFilterVars, nullptr);
    CurrentFilter = nullptr;
}

// Asks for a filter number of the current list, one digit: Esc counts as 1.
// 0 after the warning when the number names no filter of the list.
uint16_t AskNumber()
{
    int answer = pw_question("Enter filter number", "0123456789", 5);
    int number = answer == 27 ? 1 : answer - '0';
    if (number < 1 || number > 9 || number > NrOf_Filters[CurrentKind]) {
        pw_warning("Filter number out of range");
        return 0;
    }
    return static_cast<uint16_t>(number);
}

void PutRowText(int row, int col, const char* text)
{
    pw_putsat(FilterStatusWin, row, col, text);
}

void StatusRow(int row, int kind, const _PKTFILT* f)
{
    static const int separators[] = {2, 4, 18, 32, 40, 45, 66, 68, 73};
    for (int col : separators) pw_putcat(FilterStatusWin, row, col, 0xB3);
    pw_printfat(FilterStatusWin, row, 0, "%2s", FiltKindCode[kind]);
    pw_printfat(FilterStatusWin, row, 3, "%01d", f->Number);
    // The name from the definitions where there is one, else the bytes in hex.
    auto putNamed = [row](int col, const NameTable& t, int16_t ok, const unsigned char* bytes,
                          int len, int hexCount) {
        char text[24];
        const char* name = NameOf(t, ok, bytes, len);
        Hex(text, sizeof text, bytes, hexCount);
        PutRowText(row, col, name ? name : text);
    };
    if (f->DestOn) putNamed(5, adres, HostNamesOk, f->DestAddress, AddressLength(), 6);
    if (f->SrcOn) putNamed(19, adres, HostNamesOk, f->SrcAddress, AddressLength(), 6);
    if (f->ProtOn) putNamed(33, prot, ProtocolsOk, f->ProtBytes, TypeLength(), 2);
    if (f->ContentsOn) {
        pw_printfat(FilterStatusWin, row, 41, "%04d", f->ContentsOffset);
        int shown = f->pContents ? std::min<int>(f->ContentsLength, 10) : 0;
        char text[24];
        Hex(text, sizeof text, f->pContents, shown);
        PutRowText(row, 46, text);
    }
    if (f->DeviceOn) pw_printfat(FilterStatusWin, row, 67, "%01d", f->DeviceNumber);
    if (f->SizeOn) {
        pw_printfat(FilterStatusWin, row, 69, "%04u", static_cast<unsigned>(f->SizeLower));
        pw_printfat(FilterStatusWin, row, 74, "%04u", static_cast<unsigned>(f->SizeUpper));
    }
}

// The host-name menu for the destination or the source address: the first
// item edits it, the others take a defined address.
int16_t HostMenu(bool dest, int16_t item)
{
    if (item == 0 && CurrentFilter) {
        EditAddress(dest);
    } else if (CurrentFilter && item > 0 && item <= adres.count) {
        std::memcpy(dest ? CurrentFilter->DestAddress : CurrentFilter->SrcAddress,
                    adres.key(item - 1), static_cast<size_t>(AddressLength()));
        (dest ? CurrentFilter->DestOn : CurrentFilter->SrcOn) = 1;
    }
    StatusRedraw = 1;
    return PWM_CLOSE;
}

}  // namespace

void FiltReadFile()
{
    // After Esc the name used before is read again; without one, nothing is.
    pw_getfile("Filter file", "*.FIL", FilterFileName, &fileIndex,
               static_cast<int>(sizeof FilterFileName));
    if (FilterFileName[0] != '\0') FiltReadPath(FilterFileName);
}

void FiltWriteFile()
{
    PW_WIN w = pw_open(10, 12, 1, 52, "Filter file", 0, 1);
    if (w) {
        pw_shade(w);
        // After Esc the kit restores the previous name, which is then used.
        pw_input(w, 0, 1, "", 0, 1, 50, FilterFileName, static_cast<int>(sizeof FilterFileName) - 1,
                 nullptr, 7);
        pw_close(w);
    }
    // No name (none typed, none used before): nothing is written.
    if (FilterFileName[0] != '\0') FiltWritePath(FilterFileName);
}

int16_t PwmFiltersMenu(int16_t item)
{
    switch (item) {
        case 0:
            FiltReadFile();
            break;
        case 1:
            FiltWriteFile();
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            FilterListEdit(static_cast<int16_t>(item - 2));
            break;
        default:
            break;
    }
    return item;
}

void FilterListEdit(int16_t kind)
{
    if (kind < 0 || kind >= FILT_LISTS) return;
    CurrentKind = kind;
    pw_menu(12, 16, 0, 0, ListTitle[CurrentKind], FilterListMenu, PwmFilterListMenu, &listPos);
}

int16_t PwmFilterListMenu(int16_t item)
{
    switch (item) {
        case 0:
            // The record is in the list from now on, with no test on.
            CurrentFilter = FiltNew(CurrentKind);
            OpenEditList();
            break;
        case 1:
        case 2: {
            uint16_t number = AskNumber();
            if (number == 0) break;
            _PKTFILT* f = FiltFind(CurrentKind, number);
            if (!f) {
                pw_warning("Can't find filter number %d", number);
            } else if (item == 2) {
                FiltDelete(CurrentKind, number);
            } else {
                if (f->ContentsOn && f->ContentsLength > SHOW_BYTES)
                    pw_warning("Contents of %d bytes too long to show: the first %d are shown",
                               f->ContentsLength, SHOW_BYTES);
                CurrentFilter = f;
                OpenEditList();
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

int16_t PwmFilterVars(PW_WIN window, int16_t op, int16_t index)
{
    switch (op) {
        case PWS_COUNT:
            return VAR_ITEMS;
        case PWS_HOTKEY:
            return index >= 0 && index < VAR_ITEMS ? VarHotKey[index] : 0;
        case PWS_DRAW:
        case PWS_ENTER:
            if (!CurrentFilter) {
                ErrError(ERR_MOD_CAPTURE, ERR_WARNING, "DPAPC=PwmFilterVars: NULL-pointer.");
                return op == PWS_ENTER ? int16_t{PWM_REDRAW} : index;
            }
            if (op == PWS_DRAW) {
                DrawVar(window, index);
                return index;
            }
            EnterVar(index);
            return PWM_REDRAW;
        default:
            return index;
    }
}

int16_t PwmDestHostMenu(int16_t item)
{
    return HostMenu(true, item);
}

int16_t PwmSrcHostMenu(int16_t item)
{
    return HostMenu(false, item);
}

int16_t PwmProtocolMenu(int16_t item)
{
    if (item == 0 && CurrentFilter) {
        EditProtocol();
    } else if (CurrentFilter && item > 0 && item <= prot.count) {
        const unsigned char* key = prot.key(item - 1);
        FiltSetProt(CurrentFilter, static_cast<uint16_t>(key[0] << 8 | key[1]));
        CurrentFilter->ProtOn = 1;
    }
    StatusRedraw = 1;
    return PWM_CLOSE;
}

void FilterStatusRedraw()
{
    if (FilterStatusWin) {
        char blanks[80];
        std::memset(blanks, ' ', 79);
        blanks[79] = '\0';
        for (int row = 0; row < 9; row++) PutRowText(row, 0, blanks);
        int row = 0;
        for (int kind = 0; kind < FILT_KINDS && row < 9; kind++)
            for (const _PKTFILT* f = FilterHead[kind]; f && row < 9; f = f->pNext)
                StatusRow(row++, kind, f);
    }
    StatusRedraw = 0;
}

void FilterMenuInit()
{
    // A second init starts afresh instead of losing the first one's tables.
    FilterMenuEnd();
    if (DpuIniInit("DP.INI") != 0) {
        ErrError(ERR_MOD_CAPTURE, ERR_WARNING, "DPFPKT=Init: Can't open init file DP.INI");
        HostNamesOk = 0;
        ProtocolsOk = 0;
    } else {
        HostNamesOk = BuildTable("HDRADDR", adres, "DPFPKT=Init: Can't allocate adres_keys",
                                 "DPFPKT=Init: Can't allocate adres_desc and/or HostNameMenu");
        ProtocolsOk = BuildTable("HDRTYPE", prot, "DPFPKT=Init: Can't allocate prot_keys",
                                 "DPFPKT=Init: Can't allocate prot_desc and/or ProtocolMenu");
    }
    FilterStatusWin = pw_open(14, 1, 9, 78, "Filter Status", PWF_STATUS, 1);
    if (FilterStatusWin) {
        static const char header[] =
            "Ty\xD1#\xD1"
            "DestAddress\xCD\xCD\xD1"
            "SrcAddress\xCD\xCD\xCD\xD1"
            "Protoco\xD1"
            "Offs\xD1"
            "Contents\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD1"
            "D\xD1"
            "Len>\xD1"
            "Len<";
        static_assert(sizeof header - 1 == 78);
        pw_putsat(FilterStatusWin, -1, 0, header);
    }
}

void FilterMenuEnd()
{
    FreeTable(adres);
    FreeTable(prot);
    HostNamesOk = 0;
    ProtocolsOk = 0;
    if (FilterStatusWin) pw_close(FilterStatusWin);
    FilterStatusWin = nullptr;
    CurrentFilter = nullptr;
    CurrentKind = 0;
    listPos = hostPos = protPos = 0;
}

void FiltApplyTyped(_PKTFILT* f, int item, const char* text)
{
    switch (item) {
        case 1:
        case 2:
            ReadTypedAddress(text, item == 1 ? f->DestAddress : f->SrcAddress);
            if (item == 1)
                f->DestOn = text[0] != '\0';
            else
                f->SrcOn = text[0] != '\0';
            break;
        case 3: {
            char* end = nullptr;
            unsigned long v = std::strtoul(text, &end, 16);
            if (end != text) FiltSetProt(f, static_cast<uint16_t>(v));
            f->ProtOn = 1;
            break;
        }
        case 4: {
            // As many pairs as the editor takes; a longer text is not the
            // editor's and its rest is not read.
            const int count = static_cast<int>(strnlen(text, EDIT_CHARS)) / 2;
            unsigned char bytes[EDIT_BYTES];
            const char* at = text;
            for (int i = 0; i < count; i++, at += 2) {
                // Each pair as a hexadecimal conversion gives it; no check beyond that.
                char pair[3] = {at[0], at[1], '\0'};
                bytes[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
            }
            if (FiltSetContents(f, bytes, count) == 0)
                ErrDebug(ERR_MOD_CAPTURE, 1,
                         "DPAPC=PwmFilterVars: Successfully added new contents");
            else
                ErrDebug(ERR_MOD_CAPTURE, 1, "DPAPC=PwmFilterVars: Couldn't allocate new contents");
            break;
        }
        case 5:
            f->ContentsOffset = static_cast<int16_t>(Decimal(text));
            break;
        case 6:
            f->DeviceNumber = static_cast<int16_t>(Decimal(text));
            f->DeviceOn = 1;
            break;
        case 7:
        case 8:
            if (item == 7)
                f->SizeLower = static_cast<uint16_t>(Decimal(text));
            else
                f->SizeUpper = static_cast<uint16_t>(Decimal(text));
            f->SizeOn = 1;
            break;
        default:
            break;
    }
}

// Definition files: value names (host names, protocol types, ports) read from
// DP.INI, one list of definitions per declared field.
#pragma once

#include <cstdint>

// Field table size; IDs 0 to DPU_MAXFIELDS - 1 can be declared.
constexpr int DPU_NFIELDS = 20;
constexpr int DPU_MAXFIELDS = 19;
constexpr int DPU_MAXKEY = 6;     // key bytes of a definition
constexpr int DPU_MAXDESC = 20;   // characters of a description
constexpr int DPU_MAXNAME = 9;    // characters of a field name
constexpr int DPU_DEFSLOT = 20;   // slot width of DpuIniGetDefs
constexpr int DPU_PAIRSLOT = 26;  // entry width of DpuIniGetDefPairs
constexpr int DPU_PAIRDESC = 6;   // offset of the text in a DpuIniGetDefPairs entry

// One definition: key bytes and their description.
struct _DPUDEF {
    uint8_t Key[DPU_MAXKEY];            // only the first KeyLen bytes are used
    char Description[DPU_MAXDESC + 1];  // exactly DescLen characters, blank-padded
    _DPUDEF* pNext;                     // next definition of the same field
};

// One declared field.
struct _DPUFIELD {
    _DPUDEF* pDefs;   // newest definition first, NULL when empty
    int16_t Hex;      // 1: keys shown in hexadecimal, 0: as a decimal number
    int16_t KeyLen;   // key bytes, 1 to 6
    int16_t DescLen;  // description width, 0 to 20
};

// Indexed by field ID; read by the viewer to print values and pad columns.
extern _DPUFIELD fieldinfo[DPU_NFIELDS];

// Loads the definition file once per run: path, else its bare name in the
// current directory, else in each directory of INIT (separated by ";" or
// ":"). Returns 0 when loaded (now or before), -1 when no file was found.
int16_t DpuIniInit(const char* path);
// ID of the declared field name (without regard to case), or -1.
int16_t DpuIniFindId(const char* name);
// First definition of field id whose key equals the KeyLen bytes at data;
// NULL when none matches or id is not a declared field.
_DPUDEF* DpuIniFindDef(int16_t id, const uint8_t* data);
// Number of definitions of field id (0 for an undeclared id).
int16_t DpuIniCountDefs(int16_t id);
// Copies the keys, in list order, one every 6 bytes (KeyLen bytes each).
// Returns the number copied.
int16_t DpuIniGetKeys(int16_t id, uint8_t* out);
// Copies the descriptions, in list order, as terminated texts into 20-byte
// slots starting with the second slot (the first is the caller's).
// out holds 20 * (count + 1) bytes. Returns the number copied.
int16_t DpuIniGetDefs(int16_t id, char* out);
// Copies one 26-byte entry per definition, in list order: the key at offset
// 0, the description as a terminated text at offset 6. Returns the number.
int16_t DpuIniGetDefPairs(int16_t id, uint8_t* out);
// Releases all definitions and forgets the declared fields, so that a later
// DpuIniInit reads the file again.
void DpuIniEnd(void);

// The packet driver client: finds the resident drivers, keeps one record per
// driver with the handles open on it, and reports driver errors.
#pragma once

#include <cstdint>

#include "platform/pktdrv/pktdrv.h"

constexpr int PKT_MAX_HANDLES = 8;
constexpr int PKT_TABLE_SIZE = PKTDRV_VECTORS;  // 0x60..0x80

// Function number of the client's own start-up in error reports.
constexpr int16_t PKTFN_PKTINIT = 8;

// One driver, filled by driver_info; taken from the memory buffer manager.
struct _PKTDEV {
    uint16_t Version;
    uint16_t Type;
    const char* Name;  // in the driver's own memory
    uint8_t Class;
    uint8_t Number;
    uint8_t Functionality;
    uint16_t Handles[PKT_MAX_HANDLES];  // 0 = free entry
};

// Entry i for interrupt 0x60 + i; NULL where no driver was found.
extern _PKTDEV* PktDevTable[PKT_TABLE_SIZE];

using PktInitCallback = int16_t (*)(int16_t PktInt);

int16_t PktInit(PktInitCallback pCallback);
int16_t PktEnd();
_PKTDEV* PktDriverInfo(int16_t PktInt);
int16_t PktGetInfo(int16_t PktInt, _PKTDEV* pDev);
int16_t PktAccessType(int16_t PktInt, const uint8_t* pTypeData, uint16_t TypeLen,
                      PktReceiver pReceiver, uint16_t* pHandle);
int16_t PktReleaseType(int16_t PktInt, uint16_t Handle);
int16_t PktSetRcvMode(int16_t PktInt, uint16_t Handle, uint16_t Mode);
uint16_t PktGetHandle(int16_t PktInt);
int16_t PktGetAddress(int16_t PktInt, uint8_t* pBuffer, uint16_t* pLength);
int16_t PktResetInterface(int16_t PktInt);
int16_t PktSendPkt(int16_t PktInt, const uint8_t* pFrame, uint16_t Length);
int16_t PktError(int16_t PktInt, int16_t Function, int16_t Error);

// Names used in error reports ("Unknown" for numbers outside the tables).
const char* PktFunctionName(int16_t Function);
const char* PktErrorText(int16_t Error);

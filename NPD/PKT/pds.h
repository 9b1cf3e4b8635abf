// The packet driver interface, one routine per driver function: loads the
// registers, issues the driver's software interrupt and turns a refusal
// (carry set, code in DH) into a reported error.
#pragma once

#include <cstdint>

#include "platform/pktdrv/pktdrv.h"

struct _PKTDEV;

// 1 when vector PktInt has a non-zero offset and "PKT DRVR" three bytes into
// its handler, else 0.
int16_t PdsCheckDriver(int16_t PktInt);

// The common call path: issues the interrupt; on carry reports the function
// (AH as loaded) with the code from DH through PktError and returns the code.
int16_t PdsCall(int16_t PktInt, PktDrvRegs* pRegs);

int16_t PdsGetInfo(int16_t PktInt, _PKTDEV* pDev);
int16_t PdsAccessType(int16_t PktInt, uint8_t Class, uint16_t Type, uint8_t Number,
                      const uint8_t* pTypeData, uint16_t TypeLen, PktReceiver pReceiver,
                      uint16_t* pHandle);
int16_t PdsReleaseType(int16_t PktInt, uint16_t Handle);
int16_t PdsSendPkt(int16_t PktInt, const uint8_t* pFrame, uint16_t Length);
int16_t PdsTerminate(int16_t PktInt, uint16_t Handle);
int16_t PdsGetAddress(int16_t PktInt, uint16_t Handle, uint8_t* pBuffer, uint16_t* pLength);
int16_t PdsResetInterface(int16_t PktInt, uint16_t Handle);
int16_t PdsSetRcvMode(int16_t PktInt, uint16_t Handle, uint16_t Mode);
// The driver's statistics block: seven 32-bit counters (28 bytes).
int16_t PdsGetStatistics(int16_t PktInt, uint16_t Handle, uint32_t** ppStatistics);
int16_t PdsResetStatistics(int16_t PktInt, uint16_t Handle);

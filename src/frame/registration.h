// The driver's side of the registration record: the one record Clip$DrvReg and the entry
// CLIPPER the library exports, the capability bits and the lists of supported operation codes.
// The record's layout, which the host reads, is in hostif/registration_record.h.
#pragma once

#include <cstdint>

#include "hostif/registration_record.h"

constexpr uint32_t kDriverCapabilities = 0x0095ADB1;
constexpr int kSupportedOperationCount = 64;
constexpr int kSecondOperationCount = 7;

// The two symbols the driver library exports.
#define Q71_EXPORT __attribute__((visibility("default")))

extern "C" {
// Exported as data: the one registration record of the driver.
Q71_EXPORT extern const DrvReg Clip$DrvReg;
// The entry (dispatcher.cpp).
Q71_EXPORT intptr_t CLIPPER(int32_t operation, HostFile* file, const uintptr_t* arguments);
}

// The supported-operation list: a count byte, the codes, a second count byte, its codes.
extern const uint8_t kSupportedOperations[2 + kSupportedOperationCount + kSecondOperationCount];

// Whether a code is in the first (64) or second (7) list.
bool IsSupportedOperation(int32_t code);
bool IsSecondListOperation(int32_t code);

// The design-time entry: creates the design-time interface. Answers null until design-time
// support is built.
DesignInterface* CreateDesignInterface();

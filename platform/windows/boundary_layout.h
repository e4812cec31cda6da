// The records the miniport shares with a 32-bit port driver, pinned byte for byte, and the
// conventions of the routines it hands over without a type check. Both sides of a 32-bit host
// include this: the driver image (built by the Windows cross compiler) and the simulator's host
// for such images (built by the Linux one). The two compilers disagree on the alignment of 64-bit
// members (8 bytes against 4), so a record with one would silently change its layout; each
// offset here is the one the port driver reads.
#pragma once

#include "driver/device/discovery.h"
#include "driver/host/port.h"
#include "driver/host/win9x.h"
#include "driver/packet/packet.h"

#if defined(__i386__)

static_assert(sizeof(void*) == 4);
static_assert(sizeof(SCSI_PHYSICAL_ADDRESS) == 8);

static_assert(sizeof(SCSI_REQUEST_BLOCK) == 64);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SrbFlags) == 12);
static_assert(offsetof(SCSI_REQUEST_BLOCK, DataTransferLength) == 16);
static_assert(offsetof(SCSI_REQUEST_BLOCK, DataBuffer) == 24);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SenseInfoBuffer) == 28);
static_assert(offsetof(SCSI_REQUEST_BLOCK, Cdb) == 48);

static_assert(sizeof(ACCESS_RANGE) == 16);
static_assert(offsetof(ACCESS_RANGE, RangeLength) == 8);
static_assert(offsetof(ACCESS_RANGE, RangeInMemory) == 12);

static_assert(sizeof(PORT_CONFIGURATION_INFORMATION) == 108);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, BusInterruptLevel) == 12);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, InterruptMode) == 20);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MaximumTransferLength) == 24);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfAccessRanges) == 52);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, AccessRanges) == 56);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfBuses) == 64);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MapBuffers) == 81);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MaximumNumberOfTargets) == 89);
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, SlotNumber) == 92);

// 76 bytes for the Windows 9x port driver, 80 with HwAdapterControl.
static_assert(sizeof(HW_INITIALIZATION_DATA) == 80);
static_assert(offsetof(HW_INITIALIZATION_DATA, HwFindAdapter) == 20);
static_assert(offsetof(HW_INITIALIZATION_DATA, DeviceExtensionSize) == 36);
static_assert(offsetof(HW_INITIALIZATION_DATA, MapBuffers) == 56);
static_assert(offsetof(HW_INITIALIZATION_DATA, VendorId) == 64);
static_assert(offsetof(HW_INITIALIZATION_DATA, HwAdapterControl) == 76);

static_assert(offsetof(SCSI_SUPPORTED_CONTROL_TYPE_LIST, SupportedTypeList) == 4);
static_assert(sizeof(HOST_IO_PACKET) == 128);

// The register image the service calls load and store (Eax to Edi, then the carry).
static_assert(offsetof(VXD_REGISTERS, Edi) == 20);
static_assert(offsetof(VXD_REGISTERS, Carry) == 24);

// Routines the port driver gets through ScsiPortNotification's variable arguments, which carry
// no type: each must have the type of the routine the port driver calls.
static_assert(__is_same(decltype(&DRIVER_NAMESPACE::PollTimer), PHW_TIMER));
static_assert(__is_same(decltype(&DRIVER_NAMESPACE::InitializeDevices), PHW_INITIALIZE));
static_assert(!__is_same(void (*)(PVOID), PHW_TIMER), "stdcall is part of the routine's type");

#endif

// The words of ATA identify data by name, as the device models fill them and the tools read the
// copy the driver keeps. Multi-word fields are named by their first word.
#pragma once

namespace sim::identify {

constexpr int kGeneralConfiguration = 0;  // bit 15: packet device; bits 12-8 its device type
constexpr int kCylinders = 1;
constexpr int kHeads = 3;
constexpr int kSectorsPerTrack = 6;
constexpr int kSerialNumber = 10;      // 10 words of text
constexpr int kFirmwareRevision = 23;  // 4 words
constexpr int kModelNumber = 27;       // 20 words
constexpr int kMaxMultiple = 47;       // low byte: the largest READ/WRITE MULTIPLE block
constexpr int kCapabilities = 49;      // bit 9: LBA supported
constexpr int kPioTiming = 51;
constexpr int kFieldValidity = 53;  // bit 0: words 54-58 valid
constexpr int kCurrentCylinders = 54;
constexpr int kCurrentHeads = 55;
constexpr int kCurrentSectorsPerTrack = 56;
constexpr int kCurrentCapacity = 57;  // 2 words, low word first
constexpr int kMultipleSetting = 59;  // bit 8: valid; low byte: the current block
constexpr int kLbaSectors = 60;       // 2 words, low word first

}  // namespace sim::identify

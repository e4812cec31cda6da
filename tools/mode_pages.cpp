/*
 * Decodes one SCSI mode page into named values by table lookup. Each Field array places a page's
 * values by byte, highest bit and width, and kLayouts ties such an array to a page code and to the
 * device families it serves. DecodeModePage takes the first layout that matches both, then walks
 * its fields in table order: LastByte tells whether a field lies within the bytes present, and
 * ValueOf extracts it. The tables are constant and nothing is kept between calls, so supporting
 * another page takes a field array and a row in kLayouts.
 */
#include "tools/mode_pages.h"

#include <algorithm>
#include <iterator>

namespace tool {

namespace {

// Byte counts from the start of the page, whose code and length occupy bytes 0 and 1. Bit is the
// value's highest bit within that byte, and Bits its width. A width of up to 8 has to stay inside
// the one byte, so Bit + 1 may not be less than Bits; a greater width has to be a multiple of 8
// starting at bit 7, because ValueOf then reads whole bytes and ignores Bit.
struct Field {
  const char* Acronym;
  const char* Description;
  uint8_t Byte, Bit, Bits;
};

// Code is compared with the low six bits of a page's first byte, so a value above 0x3F would not
// match. Fields points to the first of Count entries in a table that lives as long as the program.
struct Layout {
  uint8_t Code;
  unsigned Families;  // a bit per PageFamily
  const char* Name;
  const char* Acronym;
  const Field* Fields;
  size_t Count;
};

// The enumerator's value is the shift count, so it has to stay below the width of unsigned; the
// resulting bits are joined with | in a layout and tested with & in the lookup.
constexpr unsigned Of(PageFamily F) {
  return 1u << static_cast<unsigned>(F);
}
constexpr unsigned kBlockDevices = Of(PageFamily::kDisk) | Of(PageFamily::kOptical);

// Flags are {byte, bit, 1}; whole bytes {byte, 7, 8}; wider fields big-endian from their byte.
// Acronyms are sdparm's wherever sdparm names the field, so that the two outputs can be set side
// by side; fields sdparm does not know keep names of their own.
// One layout for every device type, as sdparm reads it (on a CD-ROM bit 3 of byte 2 and bytes 4-6
// are reserved and read as zero).
constexpr Field kRecovery[] = {
    {"AWRE", "Automatic write reallocation enabled", 2, 7, 1},
    {"ARRE", "Automatic read reallocation enabled", 2, 6, 1},
    {"TB", "Transfer block", 2, 5, 1},
    {"RC", "Read continuous", 2, 4, 1},
    {"EER", "Enable early recovery (obsolete)", 2, 3, 1},
    {"PER", "Post error", 2, 2, 1},
    {"DTE", "Data terminate on error", 2, 1, 1},
    {"DCR", "Disable correction (obsolete)", 2, 0, 1},
    {"RRC", "Read retry count", 3, 7, 8},
    {"COR_S", "Correction span (obsolete)", 4, 7, 8},
    {"HOC", "Head offset count (obsolete)", 5, 7, 8},
    {"DSOC", "Data strobe offset count (obsolete)", 6, 7, 8},
    {"LBPERE", "Logical block provisioning error reporting enabled", 7, 7, 1},
    {"MWR", "Misaligned write reporting", 7, 6, 2},
    {"EMCDR", "Enhanced media certification and defect reporting", 7, 1, 2},
    {"WRC", "Write retry count", 8, 7, 8},
    {"ERWS", "Error reporting window size (blocks)", 9, 7, 24},
    {"RTL", "Recovery time limit (ms)", 10, 7, 16},
};

// Bytes 2 to 19 are nine 16-bit values; byte 20 holds flags in its upper half, and its lower four
// bits are not reported.
constexpr Field kFormatDevice[] = {
    {"TPZ", "Tracks per zone", 2, 7, 16},
    {"ASPZ", "Alternate sectors per zone", 4, 7, 16},
    {"ATPZ", "Alternate tracks per zone", 6, 7, 16},
    {"ATPLU", "Alternate tracks per logical unit", 8, 7, 16},
    {"SPT", "Sectors per track", 10, 7, 16},
    {"DBPPS", "Data bytes per physical sector", 12, 7, 16},
    {"INTLV", "Interleave", 14, 7, 16},
    {"TSF", "Track skew factor", 16, 7, 16},
    {"CSF", "Cylinder skew factor", 18, 7, 16},
    {"SSEC", "Soft sector", 20, 7, 1},
    {"HSEC", "Hard sector", 20, 6, 1},
    {"RMB", "Removable", 20, 5, 1},
    {"SURF", "Surface addressing", 20, 4, 1},
};

// Cylinder numbers take three bytes: 00 0F A0 in bytes 2 to 4 gives 4000 cylinders.
constexpr Field kRigidGeometry[] = {
    {"NOC", "Number of cylinders", 2, 7, 24},
    {"NOH", "Number of heads", 5, 7, 8},
    {"SCWP", "Starting cylinder for write precompensation", 6, 7, 24},
    {"SCRWC", "Starting cylinder for reduced write current", 9, 7, 24},
    {"DSR", "Drive step rate", 12, 7, 16},
    {"LZC", "Landing zone cylinder", 14, 7, 24},
    {"RPL", "Rotational position locking", 17, 1, 2},
    {"ROTO", "Rotational offset", 18, 7, 8},
    {"MRR", "Medium rotation rate (rpm)", 20, 7, 16},
};

// Byte 3 holds two four-bit priorities: 0x12 gives DRRP 1 and WRP 2.
constexpr Field kCaching[] = {
    {"IC", "Initiator control", 2, 7, 1},
    {"ABPF", "Abort pre-fetch", 2, 6, 1},
    {"CAP", "Caching analysis permitted", 2, 5, 1},
    {"DISC", "Discontinuity", 2, 4, 1},
    {"SIZE", "Size enable", 2, 3, 1},
    {"WCE", "Write cache enable", 2, 2, 1},
    {"MF", "Multiplication factor", 2, 1, 1},
    {"RCD", "Read cache disable", 2, 0, 1},
    {"DRRP", "Demand read retention priority", 3, 7, 4},
    {"WRP", "Write retention priority", 3, 3, 4},
    {"DPTL", "Disable pre-fetch transfer length", 4, 7, 16},
    {"MIPF", "Minimum pre-fetch", 6, 7, 16},
    {"MAPF", "Maximum pre-fetch", 8, 7, 16},
    {"MAPFC", "Maximum pre-fetch ceiling", 10, 7, 16},
    {"FSW", "Force sequential write", 12, 7, 1},
    {"LBCSS", "Logical block cache segment size", 12, 6, 1},
    {"DRA", "Disable read ahead", 12, 5, 1},
    {"NV_DIS", "Non-volatile cache disabled", 12, 0, 1},
    {"NCS", "Number of cache segments", 13, 7, 8},
    {"CSS", "Cache segment size", 14, 7, 16},
};

constexpr Field kCdParameters[] = {
    {"ITM", "Inactivity timer multiplier", 3, 3, 4},
    {"SUPM", "Number of S units per M unit", 4, 7, 16},
    {"FUPS", "Number of F units per S unit", 6, 7, 16},
};

// Each output port has a byte pair from byte 8 on: port p keeps its channel selection in the low
// half of byte 8 + 2p and its volume in byte 9 + 2p.
constexpr Field kCdAudio[] = {
    {"IMMED", "Immediate", 2, 2, 1},
    {"SOTC", "Stop on track crossing", 2, 1, 1},
    {"OCS0", "Output port 0 channel selection", 8, 3, 4},
    {"OP0V", "Output port 0 volume", 9, 7, 8},
    {"OCS1", "Output port 1 channel selection", 10, 3, 4},
    {"OP1V", "Output port 1 volume", 11, 7, 8},
    {"OCS2", "Output port 2 channel selection", 12, 3, 4},
    {"OP2V", "Output port 2 volume", 13, 7, 8},
    {"OCS3", "Output port 3 channel selection", 14, 3, 4},
    {"OP3V", "Output port 3 volume", 15, 7, 8},
};

// The last field ends at byte 29, and a drive may return a shorter page. With a page length of
// 0x14 the data ends after byte 21, so CWS is the last field decoded, while CMRS, RCS and CWSS are
// left out and the page is marked truncated.
constexpr Field kCdCapabilities[] = {
    {"D_RAM_R", "DVD-RAM read", 2, 5, 1},
    {"D_R_R", "DVD-R read", 2, 4, 1},
    {"D_ROM_R", "DVD-ROM read", 2, 3, 1},
    {"METH2", "Method 2 (fixed packets)", 2, 2, 1},
    {"CD_RW_R", "CD-RW read", 2, 1, 1},
    {"CD_R_R", "CD-R read", 2, 0, 1},
    {"D_RAM_W", "DVD-RAM write", 3, 5, 1},
    {"D_R_W", "DVD-R write", 3, 4, 1},
    {"TST_WR", "Test write", 3, 2, 1},
    {"CD_RW_W", "CD-RW write", 3, 1, 1},
    {"CD_R_W", "CD-R write", 3, 0, 1},
    {"BUF", "Buffer underrun free recording", 4, 7, 1},
    {"MULT_S", "Multi-session", 4, 6, 1},
    {"M2F2", "Mode 2 form 2", 4, 5, 1},
    {"M2F1", "Mode 2 form 1", 4, 4, 1},
    {"DP_2", "Digital port 2", 4, 3, 1},
    {"DP_1", "Digital port 1", 4, 2, 1},
    {"COMP", "Composite audio and video", 4, 1, 1},
    {"AUDIO_P", "Audio play", 4, 0, 1},
    {"RBC", "Read bar code", 5, 7, 1},
    {"UPC", "Read UPC (universal product code)", 5, 6, 1},
    {"ISRC", "Read ISRC (international standard recording code)", 5, 5, 1},
    {"C2PS", "C2 pointers supported", 5, 4, 1},
    {"RW_DC", "R-W de-interleaved and corrected", 5, 3, 1},
    {"RW_S", "R-W supported", 5, 2, 1},
    {"CDDA_SA", "CD-DA stream is accurate", 5, 1, 1},
    {"CDDA_CS", "CD-DA commands supported", 5, 0, 1},
    {"LMT", "Loading mechanism type", 6, 7, 3},
    {"EJECT", "Eject (individual or magazine)", 6, 3, 1},
    {"PJ", "Prevent jumper", 6, 2, 1},
    {"LS", "Lock state", 6, 1, 1},
    {"LOCK", "Lock (supported)", 6, 0, 1},
    {"RWILI", "R-W in lead-in", 7, 5, 1},
    {"SCC", "Side change capable", 7, 4, 1},
    {"SSS", "Software slot selection", 7, 3, 1},
    {"CSDP", "Changer supports disc present", 7, 2, 1},
    {"SCM", "Separate channel mute", 7, 1, 1},
    {"SVL", "Separate volume levels", 7, 0, 1},
    {"MRSS", "Maximum read speed supported (kB/s, obsolete)", 8, 7, 16},
    {"NVLS", "Number of volume levels supported", 10, 7, 16},
    {"BSS", "Buffer size supported (KiB)", 12, 7, 16},
    {"CRS", "Current read speed (kB/s, obsolete)", 14, 7, 16},
    {"LENGTH", "Bits per channel of the digital output (IEC958 word length)", 17, 5, 2},
    {"LSBF", "Least significant bit first", 17, 3, 1},
    {"RCK", "High on LRCK indicates left channel", 17, 2, 1},
    {"BCKF", "Data valid on the falling edge of BCK", 17, 1, 1},
    {"MWS", "Maximum write speed (kB/s, obsolete)", 18, 7, 16},
    {"CWS", "Current write speed (kB/s, obsolete)", 20, 7, 16},
    {"CMRS", "Copy management revision supported", 22, 7, 16},
    {"RCS", "Rotation control selected", 27, 1, 2},
    {"CWSS", "Current write speed selected (kB/s)", 28, 7, 16},
};

// Acronyms are unique only within a page: CAP here is another field than CAP in the caching page,
// so a lookup by acronym needs the page as well.
constexpr Field kDeviceConfiguration[] = {
    {"CAP", "Change active partition", 2, 6, 1},
    {"CAF", "Change active format", 2, 5, 1},
    {"ACT_F", "Active format", 2, 4, 5},
    {"ACT_P", "Active partition", 3, 7, 8},
    {"WOBFR", "Write object buffer full ratio", 4, 7, 8},
    {"ROBER", "Read object buffer empty ratio", 5, 7, 8},
    {"WDT", "Write delay time (100 ms)", 6, 7, 16},
    {"OBR", "Object buffer recovery", 8, 7, 1},
    {"LOIS", "Logical object identifiers supported", 8, 6, 1},
    {"RSMK", "Report setmarks (obsolete)", 8, 5, 1},
    {"AVC", "Automatic velocity control", 8, 4, 1},
    {"SOCF", "Stop on consecutive filemarks", 8, 3, 2},
    {"ROBO", "Recover object buffer order", 8, 1, 1},
    {"REW", "Report early warning", 8, 0, 1},
    {"GAP_S", "Gap size (obsolete)", 9, 7, 8},
    {"EOD_D", "EOD (end-of-data) defined", 10, 7, 3},
    {"EEG", "Enable EOD generation", 10, 4, 1},
    {"SEW", "Synchronize at early warning", 10, 3, 1},
    {"SWP_T", "Software write protection", 10, 2, 1},
    {"BAML", "Block address mode lock", 10, 1, 1},
    {"BAM", "Block address mode", 10, 0, 1},
    {"OBSAEW", "Object buffer size at early warning", 11, 7, 24},
    {"SDCA", "Select data compression algorithm", 14, 7, 8},
    {"WTRE", "WORM tamper read enable", 15, 7, 2},
    {"OIR", "Only if reserved", 15, 5, 1},
    {"ROR", "Rewind on reset", 15, 4, 2},
    {"ASOCWP", "Associated write protection", 15, 2, 1},
    {"PERSWP", "Persistent write protection", 15, 1, 1},
    {"PRMWP", "Permanent write protection", 15, 0, 1},
};

// The two algorithm fields are the widest in these tables, four bytes each. RED sits across bits 6
// and 5 of byte 3, below DDE: 0xC0 there gives DDE 1 and RED 2.
constexpr Field kDataCompression[] = {
    {"DCE", "Data compression enable", 2, 7, 1},
    {"DCC", "Data compression capable", 2, 6, 1},
    {"DDE", "Data decompression enable", 3, 7, 1},
    {"RED", "Report exception on decompression", 3, 6, 2},
    {"COMPR_A", "Compression algorithm", 4, 7, 32},
    {"DCOMPR_A", "Decompression algorithm", 8, 7, 32},
};

// The capabilities page of an ATAPI tape drive.
constexpr Field kTapeCapabilities[] = {
    {"RO", "Read only", 2, 0, 1},
    {"SPREV", "Space in the reverse direction", 3, 5, 1},
    {"QFA", "Quick file access partition formats", 4, 5, 1},
    {"EFMT", "Format by ERASE", 4, 2, 1},
    {"CMPRS", "Data compression", 6, 7, 1},
    {"ECC", "Error correction", 6, 6, 1},
    {"DIS", "Disconnect", 6, 4, 1},
    {"EJECT", "Eject", 6, 3, 1},
    {"PREVENT", "Prevent state after power-on", 6, 2, 1},
    {"LOCKED", "Cartridge locked", 6, 1, 1},
    {"LOCK", "Lock", 6, 0, 1},
    {"BLK1024", "1024-byte blocks", 7, 2, 1},
    {"BLK512", "512-byte blocks", 7, 1, 1},
    {"MS", "Maximum speed (kB/s)", 8, 7, 16},
    {"CTL", "Continuous transfer limit (blocks)", 12, 7, 16},
    {"CS", "Current speed (kB/s)", 14, 7, 16},
    {"BUFS", "Buffer size (512-byte units)", 16, 7, 16},
};

// Gives a row its array and the count together, so the count follows when a table gains or loses a
// field. std::size rejects a plain pointer at compile time.
#define FIELDS(Table) Table, std::size(Table)
// Code 0x2A appears twice, for CD-ROM and for tape, with unrelated fields; only the family bits
// keep the two apart. The search stops at its first match, so rows that share a code must not
// share a family, or the later one is hidden.
constexpr Layout kLayouts[] = {
    {0x01, kBlockDevices | Of(PageFamily::kCdrom), "Read-write error recovery", "rw",
     FIELDS(kRecovery)},
    {0x03, kBlockDevices, "Format device", "fo", FIELDS(kFormatDevice)},
    {0x04, kBlockDevices, "Rigid disk geometry", "rd", FIELDS(kRigidGeometry)},
    {0x08, kBlockDevices | Of(PageFamily::kCdrom), "Caching", "ca", FIELDS(kCaching)},
    {0x0D, Of(PageFamily::kCdrom), "CD device parameters", "cdp", FIELDS(kCdParameters)},
    {0x0E, Of(PageFamily::kCdrom), "CD audio control", "cda", FIELDS(kCdAudio)},
    {0x0F, Of(PageFamily::kTape), "Data compression", "dac", FIELDS(kDataCompression)},
    {0x10, Of(PageFamily::kTape), "Device configuration", "dc", FIELDS(kDeviceConfiguration)},
    {0x2A, Of(PageFamily::kCdrom), "MM capabilities and mechanical status", "cms",
     FIELDS(kCdCapabilities)},
    {0x2A, Of(PageFamily::kTape), "Tape capabilities", "tcap", FIELDS(kTapeCapabilities)},
};
#undef FIELDS

// Does no bounds check of its own: the caller has to make sure that the page reaches LastByte(F).
uint64_t ValueOf(const uint8_t* Page, const Field& F) {
  if (F.Bits <= 8) {
    // Moves the field's lowest bit down to bit 0, then masks off what lies above it. MWR is bit 6,
    // width 2: the shift is 5 and the mask 3, so a byte of 0x40 gives 2. A whole byte has shift 0
    // and mask 0xFF.
    const unsigned shift = F.Bit + 1u - F.Bits;
    return (Page[F.Byte] >> shift) & ((1u << F.Bits) - 1u);
  }
  uint64_t value = 0;
  // The first byte is the most significant: a 16-bit field holding 01 2C goes from 1 to 256 + 44 =
  // 300.
  for (unsigned i = 0; i < F.Bits / 8u; ++i) value = (value << 8) | Page[F.Byte + i];
  return value;
}

// The index of the last byte ValueOf reads: a 24-bit field at byte 2 ends at byte 4.
unsigned LastByte(const Field& F) {
  return F.Bits <= 8 ? F.Byte : F.Byte + F.Bits / 8u - 1u;
}

}  // namespace

// Page has to point at the page's own first byte, past any mode parameter header and block
// descriptors, with Length bytes readable from there. Fewer than two bytes, or a code with no
// layout for this family, gives a result without name or fields and with Truncated left as it was
// constructed.
DecodedPage DecodeModePage(PageFamily Family, const uint8_t* Page, size_t Length) {
  DecodedPage out;
  if (Length < 2) return out;
  // The top two bits of the byte are not part of the page code: 0x88 is looked up as 0x08, the
  // caching page.
  const uint8_t code = Page[0] & 0x3F;
  // Only the bytes both the page length and the data hold are decoded.
  const size_t end = std::min<size_t>(Length, size_t(Page[1]) + 2);
  for (const Layout& layout : kLayouts) {
    if (layout.Code != code || (layout.Families & Of(Family)) == 0) continue;
    out.Name = layout.Name;
    out.Acronym = layout.Acronym;
    for (size_t i = 0; i < layout.Count; ++i) {
      const Field& f = layout.Fields[i];
      // A field cut off by the end is dropped whole, since reading it would run past the valid
      // bytes. For a caching page with length byte 0x0A and at least 12 bytes of data, end is 12:
      // MAPFC, in bytes 10 and 11, is kept, and the fields from byte 12 on only set Truncated.
      if (LastByte(f) >= end) {
        out.Truncated = true;
        continue;
      }
      out.Fields.push_back({f.Acronym, f.Description, f.Byte, f.Bit, f.Bits, ValueOf(Page, f)});
    }
    break;
  }
  return out;
}

}  // namespace tool

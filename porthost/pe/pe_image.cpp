#include "porthost/pe/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::pe {

namespace {

// The parts of the file format this loader reads, as offsets into their records.
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr uint32_t kDosNewHeader = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kOptionalMagicPe32 = 0x010B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutable = 0x0002;

constexpr uint32_t kFileHeaderBytes = 20;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kImportDescriptorBytes = 20;

// Optional header (PE32).
constexpr uint32_t kOptEntryPoint = 16;
constexpr uint32_t kOptImageBase = 28;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60;
constexpr uint32_t kOptSubsystem = 68;
constexpr uint32_t kOptDirectoryCount = 92;
constexpr uint32_t kOptDirectories = 96;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirBaseReloc = 5;

constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

constexpr uint16_t kRelocAbsolute = 0;  // padding
constexpr uint16_t kRelocHighLow = 3;   // the whole 32-bit address
constexpr uint32_t kImportByOrdinal = 0x80000000;

class Reader {
 public:
  Reader(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
  bool Has(uint64_t Offset, uint64_t Bytes) const { return Offset + Bytes <= size_; }
  uint16_t U16(uint64_t Offset) const { return uint16_t(data_[Offset] | data_[Offset + 1] << 8); }
  uint32_t U32(uint64_t Offset) const {
    return uint32_t(data_[Offset]) | uint32_t(data_[Offset + 1]) << 8 |
           uint32_t(data_[Offset + 2]) << 16 | uint32_t(data_[Offset + 3]) << 24;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

std::string Hex(uint64_t Value) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(Value));
  return text;
}

bool Fail(std::string* Error, const std::string& Why) {
  if (Error != nullptr) *Error = Why;
  return false;
}

}  // namespace

std::unique_ptr<PeImage> PeImage::Load(const std::string& Path, const ImportResolver& Resolve,
                                       std::string* Error) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    Fail(Error, "cannot open " + Path);
    return nullptr;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Load(file, Resolve, Error);
}

std::unique_ptr<PeImage> PeImage::Load(const std::vector<uint8_t>& File,
                                       const ImportResolver& Resolve, std::string* Error) {
  std::unique_ptr<PeImage> image(new PeImage());
  if (!image->Map(File, Resolve, Error)) return nullptr;
  return image;
}

const Section* PeImage::SectionHolding(uint64_t Rva, uint64_t Bytes) const {
  for (const Section& s : sections_) {
    const uint64_t start = s.Address - base_;
    if (Rva >= start && Rva + Bytes <= start + s.Size) return &s;
  }
  return nullptr;
}

const Section* PeImage::SectionAt(uintptr_t Address) const {
  return Contains(Address) ? SectionHolding(Address - base_, 1) : nullptr;
}

PeImage::~PeImage() {
  if (base_ != 0) munmap(reinterpret_cast<void*>(base_), size_);
}

bool PeImage::Map(const std::vector<uint8_t>& File, const ImportResolver& Resolve,
                  std::string* Error) {
  static_assert(sizeof(void*) == 4, "the image's addresses are 32 bits wide");
  const Reader file(File.data(), File.size());
  if (!file.Has(0, 0x40) || file.U16(0) != kDosMagic) return Fail(Error, "not an MZ executable");
  const uint32_t pe = file.U32(kDosNewHeader);
  if (!file.Has(pe, 4 + kFileHeaderBytes) || file.U32(pe) != kPeSignature) {
    return Fail(Error, "no PE header");
  }
  const uint32_t header = pe + 4;
  if (file.U16(header) != kMachineI386) return Fail(Error, "machine is not i386");
  const uint16_t sectionCount = file.U16(header + 2);
  const uint16_t optionalBytes = file.U16(header + 16);
  const uint16_t characteristics = file.U16(header + 18);
  if (!(characteristics & kFileExecutable)) return Fail(Error, "not an executable image");
  const uint32_t opt = header + kFileHeaderBytes;
  if (!file.Has(opt, kOptDirectories) || file.U16(opt) != kOptionalMagicPe32) {
    return Fail(Error, "no PE32 optional header");
  }
  preferred_base_ = file.U32(opt + kOptImageBase);
  size_ = file.U32(opt + kOptSizeOfImage);
  const uint32_t headerBytes = file.U32(opt + kOptSizeOfHeaders);
  const uint32_t sectionAlignment = file.U32(opt + kOptSectionAlignment);
  subsystem_ = file.U16(opt + kOptSubsystem);
  const uint32_t directories = file.U32(opt + kOptDirectoryCount);
  const long page = sysconf(_SC_PAGESIZE);
  if (sectionAlignment < uint32_t(page)) {
    return Fail(Error, "sections share pages (alignment " + std::to_string(sectionAlignment) + ")");
  }
  if (size_ == 0 || headerBytes > size_ || !file.Has(0, headerBytes)) {
    return Fail(Error, "image size or header size out of range");
  }
  auto directory = [&](uint32_t Index, uint32_t* Rva, uint32_t* Size) {
    *Rva = *Size = 0;
    if (Index >= directories || !file.Has(opt + kOptDirectories + 8 * Index, 8)) return;
    *Rva = file.U32(opt + kOptDirectories + 8 * Index);
    *Size = file.U32(opt + kOptDirectories + 8 * Index + 4);
  };

  // The mapping lands wherever the kernel puts it: the image is always relocated.
  void* mapping = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return Fail(Error, "cannot map " + std::to_string(size_) + " bytes");
  base_ = reinterpret_cast<uintptr_t>(mapping);
  uint8_t* image = static_cast<uint8_t*>(mapping);
  std::memcpy(image, File.data(), headerBytes);

  const uint32_t sectionTable = opt + optionalBytes;
  if (!file.Has(sectionTable, uint64_t(sectionCount) * kSectionHeaderBytes)) {
    return Fail(Error, "section table past the end of the file");
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = sectionTable + i * kSectionHeaderBytes;
    char name[9] = {};
    std::memcpy(name, File.data() + at, 8);
    const uint32_t virtualSize = file.U32(at + 8);
    const uint32_t rva = file.U32(at + 12);
    const uint32_t rawSize = file.U32(at + 16);
    const uint32_t rawOffset = file.U32(at + 20);
    const uint32_t sectionFlags = file.U32(at + 36);
    const uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
    if (uint64_t(rva) + span > size_)
      return Fail(Error, std::string("section ") + name + " outside the image");
    const uint32_t copy = rawSize < virtualSize || virtualSize == 0 ? rawSize : virtualSize;
    if (copy != 0) {
      if (!file.Has(rawOffset, copy))
        return Fail(Error, std::string("section ") + name + " past the end of the file");
      std::memcpy(image + rva, File.data() + rawOffset, copy);
    }
    Section s;
    s.Name = name;
    s.Address = base_ + rva;
    s.Size = span;
    s.Readable = sectionFlags & kSectionRead;
    s.Writable = sectionFlags & kSectionWrite;
    s.Executable = sectionFlags & kSectionExecute;
    if (s.Writable && s.Executable) {
      return Fail(Error, "section " + s.Name + " is both writable and executable");
    }
    sections_.push_back(s);
  }
  // The entry point runs first: it must be code of the image.
  const uint32_t entryRva = file.U32(opt + kOptEntryPoint);
  const Section* entrySection = SectionHolding(entryRva, 1);
  if (entrySection == nullptr || !entrySection->Executable) {
    return Fail(Error, "entry point " + Hex(entryRva) + " is not in an executable section");
  }
  entry_ = base_ + entryRva;

  const Reader mapped(image, size_);

  // Base relocations: every 32-bit address in the image moves by the distance to the real base.
  // The directory lies inside the image, each block inside the directory and each address it
  // names inside the image; anything else is a damaged file, never a partial fix-up.
  uint32_t relocRva, relocSize;
  directory(kDirBaseReloc, &relocRva, &relocSize);
  const uint32_t delta = uint32_t(base_) - uint32_t(preferred_base_);
  if (delta != 0 && (relocSize == 0 || (characteristics & kFileRelocsStripped))) {
    return Fail(Error, "the image cannot move: its relocations are stripped");
  }
  if (!mapped.Has(relocRva, relocSize)) {
    return Fail(Error, "relocation directory at " + Hex(relocRva) + " (" + Hex(relocSize) +
                           " bytes) outside the image");
  }
  const uint64_t relocEnd = uint64_t(relocRva) + relocSize;
  for (uint64_t block = relocRva; block < relocEnd;) {
    const uint32_t blockBytes = block + 8 <= relocEnd ? mapped.U32(block + 4) : 0;
    if (blockBytes < 8 || block + blockBytes > relocEnd) {
      return Fail(Error,
                  "relocation block at " + Hex(block) + " not inside the relocation directory");
    }
    const uint32_t pageRva = mapped.U32(block);
    for (uint64_t entry = block + 8; entry + 2 <= block + blockBytes; entry += 2) {
      const uint16_t value = mapped.U16(entry);
      const uint16_t type = value >> 12;
      const uint64_t target = uint64_t(pageRva) + (value & 0x0FFF);
      if (type == kRelocAbsolute) continue;
      if (type != kRelocHighLow) return Fail(Error, "relocation type " + std::to_string(type));
      if (!mapped.Has(target, 4))
        return Fail(Error, "relocation at " + Hex(target) + " outside the image");
      const uint32_t moved = mapped.U32(target) + delta;
      std::memcpy(image + target, &moved, 4);
      ++relocations_;
    }
    block += blockBytes;
  }

  // Imports, each bound by name.
  uint32_t importRva, importSize;
  directory(kDirImport, &importRva, &importSize);
  if (importRva != 0 && SectionHolding(importRva, importSize) == nullptr) {
    return Fail(Error, "import directory at " + Hex(importRva) + " (" + Hex(importSize) +
                           " bytes) not inside a section");
  }
  for (uint32_t d = importRva; importRva != 0; d += kImportDescriptorBytes) {
    if (!mapped.Has(d, kImportDescriptorBytes))
      return Fail(Error, "import table outside the image");
    const uint32_t lookup = mapped.U32(d);
    const uint32_t nameRva = mapped.U32(d + 12);
    const uint32_t slots = mapped.U32(d + 16);
    if (nameRva == 0 && slots == 0) break;
    if (!mapped.Has(nameRva, 1)) return Fail(Error, "import name outside the image");
    const std::string dll(reinterpret_cast<const char*>(image + nameRva),
                          strnlen(reinterpret_cast<const char*>(image + nameRva), size_ - nameRva));
    const uint32_t names = lookup != 0 ? lookup : slots;
    // 64-bit sums: a slot address near the top of the 32 bits must not wrap into the image.
    for (uint64_t i = 0;; i += 4) {
      if (!mapped.Has(names + i, 4) || !mapped.Has(slots + i, 4)) {
        return Fail(Error, "import slots outside the image");
      }
      const uint32_t hint = mapped.U32(names + i);
      if (hint == 0) break;
      if (hint & kImportByOrdinal) return Fail(Error, dll + ": import by ordinal");
      if (!mapped.Has(hint + 2, 1)) return Fail(Error, "import name outside the image");
      const char* routine = reinterpret_cast<const char*>(image + hint + 2);
      Import import{dll, std::string(routine, strnlen(routine, size_ - hint - 2)),
                    uintptr_t(base_ + slots + i), nullptr};
      import.Target = Resolve(import.Dll, import.Routine);
      if (import.Target == nullptr) {
        return Fail(Error, "no routine " + import.Routine + " in " + import.Dll);
      }
      const uint32_t target = uint32_t(reinterpret_cast<uintptr_t>(import.Target));
      std::memcpy(image + slots + i, &target, 4);
      imports_.push_back(import);
    }
  }

  // Page protections last: the headers read-only, each section as it asks.
  if (mprotect(image, headerBytes, PROT_READ) != 0)
    return Fail(Error, "cannot protect the headers");
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    if (s.Size == 0) continue;
    int prot = PROT_NONE;
    if (s.Readable) prot |= PROT_READ;
    if (s.Writable) prot |= PROT_WRITE;
    if (s.Executable) prot |= PROT_EXEC;
    const uintptr_t end = (s.Address + s.Size + uintptr_t(page) - 1) & ~uintptr_t(page - 1);
    if (mprotect(reinterpret_cast<void*>(s.Address), end - s.Address, prot) != 0) {
      return Fail(Error, "cannot protect section " + s.Name);
    }
  }
  return true;
}

}  // namespace sim::pe

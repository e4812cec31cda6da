// A 32-bit driver file mapped into this process the way a Windows loader maps it: every section
// at its relative address, the base relocations applied for wherever the mapping landed, each
// import slot filled with the address the resolver gives for the routine's name, and each
// section's pages protected as its characteristics say (readable, writable or executable, never
// writable and executable together). Only a 32-bit x86 process can run what it maps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::pe {

// The address an import binds to, or nullptr when the host has no such routine.
using ImportResolver = std::function<void*(const std::string& Dll, const std::string& Routine)>;

struct Import {
  std::string Dll;
  std::string Routine;
  uintptr_t Slot = 0;  // address of the import slot in the mapped image
  void* Target = nullptr;
};

struct Section {
  std::string Name;
  uintptr_t Address = 0;
  uint32_t Size = 0;
  bool Readable = false, Writable = false, Executable = false;
};

class PeImage {
 public:
  // Maps Path; on failure returns nullptr and says why in Error.
  static std::unique_ptr<PeImage> Load(const std::string& Path, const ImportResolver& Resolve,
                                       std::string* Error);
  // The same from the file's bytes (tests that alter a file).
  static std::unique_ptr<PeImage> Load(const std::vector<uint8_t>& File,
                                       const ImportResolver& Resolve, std::string* Error);
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  uintptr_t Base() const { return base_; }
  uint32_t Size() const { return size_; }
  uintptr_t PreferredBase() const { return preferred_base_; }
  uintptr_t EntryPoint() const { return entry_; }
  uint16_t Subsystem() const { return subsystem_; }
  uint32_t Relocations() const { return relocations_; }  // HIGHLOW fix-ups applied
  const std::vector<Import>& Imports() const { return imports_; }
  const std::vector<Section>& Sections() const { return sections_; }
  bool Contains(uintptr_t Address) const { return Address - base_ < size_; }
  // The section that holds Address, or nullptr (the headers, a gap, outside the image).
  const Section* SectionAt(uintptr_t Address) const;

 private:
  PeImage() = default;
  bool Map(const std::vector<uint8_t>& File, const ImportResolver& Resolve, std::string* Error);
  // The section that holds Bytes bytes from Rva whole, or nullptr.
  const Section* SectionHolding(uint64_t Rva, uint64_t Bytes) const;

  uintptr_t base_ = 0;
  uint32_t size_ = 0;
  uintptr_t preferred_base_ = 0;
  uintptr_t entry_ = 0;
  uint16_t subsystem_ = 0;
  uint32_t relocations_ = 0;
  std::vector<Import> imports_;
  std::vector<Section> sections_;
};

}  // namespace sim::pe

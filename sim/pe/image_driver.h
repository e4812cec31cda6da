// A driver file hosted by the simulated port driver: the image mapped and bound to this host (its
// SCSIPORT.SYS imports to the port driver's thunks; for the Windows 9x flavour the two byte-buffer
// routines to the port layer's own code), its int 20h services, port instructions and Socket
// Services calls trapped while it lives, and an entry routine the port driver loads it through.
// 32-bit x86 hosts only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "porthost/pe/image_call.h"
#include "porthost/pe/pe_image.h"
#include "porthost/pe/port_layer.h"
#include "porthost/pe/traps.h"
#include "sim/host/port_driver.h"

namespace sim::pe {

class ImageDriver {
 public:
  // Maps Path for a host of Flavor; throws std::runtime_error when the file cannot be hosted. Its
  // code then runs guarded (ImageCalls): a fault or a routine that never returns ends the run with
  // ImageStopped.
  ImageDriver(const std::string& Path, HostFlavor Flavor);
  ~ImageDriver();
  ImageDriver(const ImageDriver&) = delete;
  ImageDriver& operator=(const ImageDriver&) = delete;

  // The entry routine for PortDriver::Load: runs the image's own entry point with the two
  // arguments. Card Services of the current Windows 9x host then hands out this host's Socket
  // Services entry point. Only one image is hosted at a time.
  PortDriver::EntryRoutine Entry() const;

  const PeImage& Image() const { return *image_; }
  PortLayerCode& PortCode() { return code_; }
  HostFlavor Flavor() const { return flavor_; }

  // The host flavour a driver file registers for, from the size of the registration record its
  // entry hands to ScsiPortInitialize (76 bytes: Windows 9x, 80: Windows 2000); nullopt when the
  // file cannot be hosted or registers neither. Throws ImageStopped when the entry faults.
  static std::optional<HostFlavor> FlavorOf(const std::string& Path, std::string* Error = nullptr);

 private:
  HostFlavor flavor_;
  PortLayerCode code_;
  std::unique_ptr<PeImage> image_;
  std::unique_ptr<Traps> traps_;
  std::unique_ptr<ImageCalls> calls_;
};

}  // namespace sim::pe

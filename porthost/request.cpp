/*
 * Fills in a SCSI request's command, flags and zeroed data; other fields keep their defaults.
 */
#include "porthost/request.h"

namespace sim {

Request Request::Scsi(std::vector<uint8_t> Cdb, ULONG Flags, size_t DataBytes) {
  Request r;
  r.Cdb = std::move(Cdb);
  r.SrbFlags = Flags;
  r.Data.assign(DataBytes, 0);
  return r;
}

}  // namespace sim

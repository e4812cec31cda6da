#include "tools/commands/requests.h"

#include <algorithm>

#include "tools/program.h"

namespace tool {

namespace {

bool Succeeded(const sim::Request& R, bool ShortOk = false) {
  const uint8_t status = R.SrbStatus & 0x3F;
  return R.Completions == 1 &&
         (status == SRB_STATUS_SUCCESS || (ShortOk && status == SRB_STATUS_DATA_OVERRUN));
}

Sense SenseOf(const sim::Request& R) {
  Sense s;
  if ((R.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) == 0 || R.Sense.size() < 14) return s;
  s.Valid = true;
  s.Key = R.Sense[2] & 0x0F;
  s.Asc = R.Sense[12];
  s.Ascq = R.Sense[13];
  s.Raw = R.Sense;
  return s;
}

// The sense-key-specific bytes (fixed format bytes 15-17, SKSV set), as the key gives them
// meaning: the field in error for ILLEGAL REQUEST, a progress indication for NOT READY and
// NO SENSE, the retry count for the media and hardware errors.
json SenseKeySpecific(uint8_t Key, const uint8_t* B) {
  json j = {{"bytes", Hex(Bytes(B, B + 3))}};
  const uint16_t value = static_cast<uint16_t>(B[1] << 8 | B[2]);
  if (Key == 0x05) {
    j["field_in"] = (B[0] & 0x40) != 0 ? "CDB" : "parameter list";
    j["field_byte"] = value;
    if ((B[0] & 0x08) != 0) j["field_bit"] = B[0] & 0x07;
  } else if (Key == 0x00 || Key == 0x02) {
    j["progress_percent"] = value * 100.0 / 65536.0;
  } else if (Key == 0x01 || Key == 0x03 || Key == 0x04) {
    j["retry_count"] = value;
  }
  return j;
}

// The library's words beside a member whose value scripts know, where the two differ.
void AddLibraryWords(json& J, const char* Key, const std::string& Words) {
  if (J[Key] != Words) J[std::string("sg_") + Key] = Words;
}

json SenseJson(const Sense& S) {
  json j = {{"key", S.Key},
            {"key_name", SenseKeyName(S.Key)},
            {"asc", S.Asc},
            {"ascq", S.Ascq},
            {"text", AdditionalSenseName(S.Asc, S.Ascq)},
            {"bytes", Hex(S.Raw)}};
  AddLibraryWords(j, "key_name", LibrarySenseKeyName(S.Key));
  AddLibraryWords(j, "text", LibraryAscText(S.Asc, S.Ascq));
  if (S.FromRequestSense) j["from"] = "REQUEST SENSE";
  if (S.Raw.empty()) return j;
  const uint8_t* b = S.Raw.data();
  const uint8_t code = b[0] & 0x7F;
  j["response_code"] = code;
  j["format"] = code == 0x72 || code == 0x73 ? "descriptor" : "fixed";
  j["deferred"] = code == 0x71 || code == 0x73;
  if (code == 0x70 || code == 0x71) {
    j["valid"] = (b[0] & 0x80) != 0;
    if (S.Raw.size() >= 7 && (b[0] & 0x80) != 0) j["information"] = Be32(b + 3);
    if (S.Raw.size() >= 3) {
      j["filemark"] = (b[2] & 0x80) != 0;
      j["eom"] = (b[2] & 0x40) != 0;
      j["ili"] = (b[2] & 0x20) != 0;
    }
    if (S.Raw.size() >= 18 && (b[15] & 0x80) != 0) {
      j["sense_key_specific"] = SenseKeySpecific(S.Key, b + 15);
    }
  }
  return j;
}

const char* DirectionName(ULONG SrbFlags) {
  if (SrbFlags & SRB_FLAGS_DATA_IN) return "in";
  if (SrbFlags & SRB_FLAGS_DATA_OUT) return "out";
  return "none";
}

json RequestJson(const Outcome& O, int Type) {
  const sim::Request& r = *O.R;
  const uint8_t opcode = r.Cdb.empty() ? 0 : r.Cdb[0];
  json j = {{"cdb", Hex(r.Cdb)},
            {"command", OpcodeName(opcode)},
            {"srb_status", r.SrbStatus},
            {"srb_status_name", sim::SrbStatusName(r.SrbStatus)},
            {"autosense_valid", (r.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0},
            {"scsi_status", r.ScsiStatus},
            {"scsi_status_name", ScsiStatusName(r.ScsiStatus)},
            {"direction", DirectionName(r.SrbFlags)},
            {"bytes", r.FinalTransferLength},
            {"requested", r.Data.size()},
            {"residual", int64_t(r.Data.size()) - int64_t(r.FinalTransferLength)},
            {"timed_out", r.TimedOut},
            {"interrupts", r.Interrupts}};
  AddLibraryWords(j, "command", LibraryOpcodeName(opcode, Type));
  if (O.S.Valid) j["sense"] = SenseJson(O.S);
  return j;
}

}  // namespace

// As a host does: a busy device, or one becoming ready (a tape still rewinding), is asked again a
// little later.
bool Runner::DeviceBusy(const Outcome& O) {
  return (O.R->SrbStatus & 0x3F) == SRB_STATUS_BUSY ||
         (O.S.Valid && O.S.Key == 0x02 && O.S.Asc == 0x04 && O.S.Ascq == 0x01);
}

Outcome Runner::Run(const Bytes& Cdb, size_t InBytes, const Bytes* Out, bool ShortOk, bool Report,
                    ULONG Timeout) {
  Outcome o;
  for (int attempt = 0;; ++attempt) {
    o = Conclude(c_.S.Scsi(Cdb, InBytes, Out, Timeout), ShortOk);
    if (!DeviceBusy(o) || attempt >= kRetries) break;
    c_.S.Host().Wait(kRetryDelay);
  }
  if (Report) Record(o);
  return o;
}

Outcome Runner::RunWith(const Bytes& Cdb, sim::GuardedBuffer&& Data, bool Report, ULONG Timeout) {
  Outcome o;
  for (int attempt = 0;; ++attempt) {
    o = Conclude(c_.S.Scsi(Cdb, std::move(Data), Timeout), false);
    if (!DeviceBusy(o) || attempt >= kRetries) break;
    Data = std::move(o.R->Data);
    c_.S.Host().Wait(kRetryDelay);
  }
  if (Report) Record(o);
  return o;
}

void Runner::Record(const Outcome& O) {
  c_.Out["requests"].push_back(RequestJson(O, PeripheralType(c_.S.Learned())));
}

Outcome Runner::Conclude(sim::RequestHandle R, bool ShortOk) {
  Outcome o;
  o.R = std::move(R);
  o.Ok = Succeeded(*o.R, ShortOk);
  o.S = SenseOf(*o.R);
  if (!o.Ok && !o.S.Valid && o.R->ScsiStatus == SCSISTAT_CHECK_CONDITION) {
    // A packet device keeps its sense data for the host to ask for. A tape still moving after
    // the command (spacing, rewinding) is busy for the REQUEST SENSE too, and is asked again
    // as the command itself would be.
    const Bytes request_sense = Cdb6(op::kRequestSense, 0, 0, 0, 18);
    sim::RequestHandle rs = c_.S.Scsi(request_sense, 18);
    for (int attempt = 0; (rs->SrbStatus & 0x3F) == SRB_STATUS_BUSY && attempt < kRetries;
         ++attempt) {
      c_.S.Host().Wait(kRetryDelay);
      rs = c_.S.Scsi(request_sense, 18);
    }
    if (Succeeded(*rs, true) && rs->FinalTransferLength >= 14) {
      o.S.Valid = true;
      o.S.FromRequestSense = true;
      o.S.Key = rs->Data[2] & 0x0F;
      o.S.Asc = rs->Data[12];
      o.S.Ascq = rs->Data[13];
      o.S.Raw.assign(rs->Data.begin(), rs->Data.begin() + rs->FinalTransferLength);
    }
  }
  return o;
}

int PeripheralType(const LearnedState& L) {
  if (!L.IsPacketDevice) return 0;
  return (L.IdentifyWord0 >> 8) & 0x1F;
}

void Warn(Context& C, const std::string& Text) {
  json& warnings = C.Out["warnings"];
  if (std::find(warnings.begin(), warnings.end(), Text) != warnings.end()) return;
  Message("warning: %s", Text.c_str());
  warnings.push_back(Text);
}

bool Ready(Context& C) {
  if (!C.S.AdapterFound()) {
    Message("the driver found no adapter (HwFindAdapter returned %u)",
            C.S.Host().FindAdapterResult());
    C.Out["error"] = "adapter not found";
    return false;
  }
  WarnOfPartialBlock(C);
  return true;
}

void WarnOfPartialBlock(Context& C) {
  // A disk serves whole blocks: the bytes of a last partial one are out of every request's reach.
  const uint64_t partial = C.S.MediumBytes() % kDiskSectorBytes;
  if (C.S.Devices().Kind == DeviceKind::kDisk && !C.S.Devices().Path.empty() && partial != 0) {
    Warn(C, "image " + C.S.Devices().Path + " holds " + std::to_string(C.S.MediumBytes()) +
                " bytes, not a whole number of 512-byte blocks: its last " +
                std::to_string(partial) + " bytes (from byte " +
                std::to_string(C.S.MediumBytes() - partial) + ") are left out");
  }
}

int RunOne(Context& C, const Bytes& Cdb, ULONG Timeout) {
  if (!Ready(C)) return kExitFailed;
  Runner r(C);
  return r.Run(Cdb, 0, nullptr, false, true, Timeout).Ok ? kExitOk : kExitFailed;
}

bool IsPacket(Context& C) {
  return C.S.Learned().IsPacketDevice;
}

bool IsTape(Context& C) {
  return C.S.Learned().IsTapeDevice;
}

}  // namespace tool

// The run as Chrome trace-event JSON on a virtual-time axis in microseconds: driver routines as
// duration spans (from the trace's call and return events), requests as the phases a host sees,
// stalls as spans, interrupts, notifications and device events as instants.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "porthost/request.h"
#include "porthost/trace.h"

namespace tool {

nlohmann::json Timeline(const sim::Trace& Trace, const std::vector<sim::RequestHandle>& Requests);

}  // namespace tool

// Storing a treatment: open the port, identify the family, build the family's
// storage list and carry it out; on success the bridge holds the treatment and the
// open port for playback. Runs on the caller's thread for as long as the exchange
// takes (10 to 30 s); the bridge lock is held only for the state updates.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "server/state.h"
#include "server/web_treatment.h"

namespace pemf::server {

using FamilyTreatment = std::variant<Tq40Input, vx118c::TreatmentRecord>;
// Gives the treatment for the identified family ("TQ40" or "VX118C"); throws
// std::invalid_argument when it cannot.
using TreatmentSource = std::function<FamilyTreatment(const std::string& device_type)>;

// The store flow from port choice on. Refuses with 409 "Device busy: ..." while
// another store or a playback owns the device. `on_progress(done, total)` follows
// the storage steps (may be empty).
Answer store_treatment(Bridge& bridge, const TreatmentSource& source,
                       const std::function<void(size_t, size_t)>& on_progress = {});

// POST /api/send-to-device: the body is a web treatment.
Answer send_to_device(Bridge& bridge, const std::string& body);

// Parses a JSON body, keeping key order; throws nlohmann::json::exception on bad
// JSON and BodyTooDeep when nested deeper than 64 levels.
struct BodyTooDeep : std::invalid_argument {
  BodyTooDeep() : std::invalid_argument("JSON nested too deeply (more than 64 levels)") {}
};
nlohmann::ordered_json parse_body(const std::string& body);

}  // namespace pemf::server

/*
 * Carries out a store request. The body is parsed with a depth limit, and the device is claimed in
 * the bridge state. Then a port is opened, the device identified, and the family's op list run in
 * two steps, after which the treatment and the open port go to the bridge. Failures inside the
 * flow travel as StoreFailure, which names the step for the trace and becomes a 500 answer; a busy
 * device gives 409 and an over-deep body 400. The bridge lock is taken only in short with_state
 * calls, none around port work.
 */
#include "server/store.h"

#include <stdexcept>

#include "family_tq40/protocol.h"
#include "family_tq40/swap.h"
#include "family_vx118c/protocol.h"
#include "family_vx118c/swap.h"
#include "link/identify.h"
#include "link/runner.h"
#include "link/text.h"

namespace pemf::server {
namespace {

using Json = nlohmann::ordered_json;

// A failure of the store with its message; `where` names the step for the trace.
struct StoreFailure : std::runtime_error {
  StoreFailure(const std::string& message, std::string where_)
      : std::runtime_error(message), where(std::move(where_)) {}
  std::string where;
};

// An absent value prints as the word null; every other alternative goes through repeat_text.
std::string scalar_text(const RepeatValue& v) {
  return std::holds_alternative<std::monostate>(v) ? std::string("null") : repeat_text(v);
}

// Keeps the stage 1 ops numbered 60 and above, dropping unnumbered ones; only this part of stage 1
// is run.
OpList stage1_remainder(const OpList& ops) {
  OpList out;
  for (const auto& op : ops)
    if (op.stage == 1 && op.op_num && *op.op_num >= 60) out.push_back(op);
  return out;
}

size_t stage_count(const OpList& ops, int stage) {
  size_t n = 0;
  for (const auto& op : ops) n += op.stage == stage;
  return n;
}

// The stored treatment as the bridge holds it.
struct Held {
  std::string name;
  std::optional<vx118c::TreatmentRecord> record;
  std::vector<FrequencyRow> rows;
};

// Builds the family's op list, then runs the stage 1 remainder and all of stage 2 on the open
// port. It returns what the bridge will hold, which for TQ40 is name and rows with no record.
Held exchange(Port* port, const FamilyTreatment& treatment, Env& env,
              const std::function<void(size_t, size_t)>& on_progress) {
  Console& out = env.console;
  Held held;
  OpList ops;
  bool vx = false;
  if (const auto* tq = std::get_if<Tq40Input>(&treatment)) {
    out.line("Treatment: " + tq->name);
    out.line("Rows: " + std::to_string(tq->rows.size()));
    ops = tq40::swap_treatment(tq40::TQ40_PROTOCOL, tq->name, tq->repeats, tq->rows);
    held = {tq->name, std::nullopt, tq->rows};
  } else {
    const auto& rec = std::get<vx118c::TreatmentRecord>(treatment);
    vx = true;
    out.line("Treatment: " + rec.name.value_or(""));
    out.line("Rows: " + std::to_string(rec.rows ? rec.rows->size() : 0));
    out.line("Polarity: " + rec.polarity.value_or("null") +
             ", Current: " + scalar_text(rec.current) +
             "\xC2\xB5"
             "A");
    ops = vx118c::swap_treatment(vx118c::VX118C_PROTOCOL, rec);
    held = {rec.name.value_or(""), rec, rec.rows.value_or(std::vector<FrequencyRow>{})};
  }
  const OpList remainder = stage1_remainder(ops);
  // Both steps count toward the total, so 5 remainder ops and 40 stage 2 ops give 45; each on_step
  // call advances done by one.
  const size_t total = remainder.size() + stage_count(ops, 2);
  size_t done = 0;
  if (on_progress) {
    env.on_step = [&] { on_progress(++done, total); };
  }
  out.line("Executing Stage 1 remainder...");
  if (!(vx ? execute_ops_list_vx118c(port, remainder, env)
           : execute_ops_list_tq40(port, remainder, env)))
    throw StoreFailure("Stage 1 remainder failed", "stage 1 remainder");
  out.line("Executing Stage 2...");
  if (!(vx ? execute_stage_vx118c(port, 2, ops, env) : execute_stage_tq40(port, 2, ops, env)))
    throw StoreFailure("Stage 2 failed", "stage 2");
  return held;
}

}  // namespace

// An object or array opening at depth 64 or more throws during parsing, before the nested value is
// built.
Json parse_body(const std::string& body) {
  constexpr int kMaxDepth = 64;
  return Json::parse(body, [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth)
      throw BodyTooDeep();
    return true;
  });
}

Answer store_treatment(Bridge& bridge, const TreatmentSource& source,
                       const std::function<void(size_t, size_t)>& on_progress) {
  Console& out = bridge.env().console;
  std::optional<std::string> path;
  std::optional<std::string> busy;
  // Checks and claims the device in one locked step, so two concurrent stores cannot both pass; a
  // running or resuming playback also refuses.
  bridge.with_state([&](DeviceState& s) {
    if (s.store_in_progress) {
      busy = "Device busy: a store is in progress";
    } else if (s.is_running || s.resume_pending) {
      busy = "Device busy: a playback is running";
    } else {
      s.store_in_progress = true;
      // A remembered, non-empty port name comes first; otherwise find_port is asked.
      if (s.port_name && !s.port_name->empty()) path = s.port_name;
    }
  });
  if (busy) {
    out.line("Error: " + *busy);
    return error_answer(409, *busy);
  }
  // Clears store_in_progress on every exit from here on, exceptions included, so a failed store
  // does not leave the device marked busy.
  struct Release {
    Bridge& b;
    ~Release() {
      b.with_state([](DeviceState& s) { s.store_in_progress = false; });
    }
  } release{bridge};

  PortPtr port;
  try {
    if (!path) path = bridge.env().find_port();
    if (!path)
      throw StoreFailure("No serial port found. Please connect the device.", "port choice");
    out.line("Opening " + *path + "...");
    try {
      port = bridge.env().open_port(*path);
    } catch (const std::exception& e) {
      throw StoreFailure(e.what(), "open port");
    }
    Env env{bridge.env().clock, out};
    out.line("Detecting device type...");
    std::optional<DeviceId> id;
    try {
      id = detect_device(port.get(), env);
    } catch (const std::exception& e) {
      throw StoreFailure(e.what(), "identification");
    }
    if (!id) throw StoreFailure("Failed to detect device type", "identification");
    out.line("Detected: " + id->device_type + " (Serial: " + latin1_to_utf8(id->serial_number) +
             ")");
    // The identity is recorded before the family check, so status shows what was found even when
    // the store then fails.
    bridge.with_state([&](DeviceState& s) {
      s.device_type = id->device_type;
      s.serial_number = id->serial_number;
      s.port_name = *path;
    });
    if (id->device_type != "TQ40" && id->device_type != "VX118C")
      throw StoreFailure("Unsupported device type: " + id->device_type, "family");

    Held held;
    // A StoreFailure from exchange keeps its step. Other exceptions, such as invalid_argument from
    // the source, are filed under conversion. StoreFailure is itself a std::exception, so its
    // catch must come first.
    try {
      held = exchange(port.get(), source(id->device_type), env, on_progress);
    } catch (const StoreFailure&) {
      throw;
    } catch (const std::exception& e) {
      throw StoreFailure(e.what(), "treatment conversion and swap");
    }
    const int64_t total = total_seconds(held.rows);
    out.line("Storage complete!");
    PortPtr replaced;
    // The held handle is swapped under the lock, and the old port is closed only after the lock is
    // released.
    bridge.with_state([&](DeviceState& s) {
      s.treatment_name = held.name;
      s.treatment = held.record;
      s.frequency_rows = held.rows;
      s.total_seconds = total;
      s.connected = true;
      s.is_loaded = true;
      replaced = std::move(s.handle);
      s.handle = std::move(port);
    });
    close_port(replaced);  // the port of an earlier store, never played
    Json body;
    body["success"] = true;
    body["message"] = "Treatment \"" + held.name + "\" stored on " + id->device_type;
    body["device_type"] = id->device_type;
    body["serial_number"] = latin1_to_utf8(id->serial_number);
    // Floor division: 125 s gives 2, and -30 s gives -1 where plain division would give 0.
    body["total_minutes"] = total >= 0 ? total / 60 : -((-total + 59) / 60);
    return ok_answer(body);
  } catch (const StoreFailure& e) {
    // Only the port opened by this call is closed; the held handle is untouched.
    close_port(port);
    out.line(std::string("Error: ") + e.what());
    out.trace(std::string("store failed at ") + e.where + ": " + e.what());
    return error_answer(500, e.what());
  }
}

Answer send_to_device(Bridge& bridge, const std::string& body) {
  Console& out = bridge.env().console;
  Json web;
  try {
    // An over-deep body gets 400 with no trace line; any other parse failure gets 500 with a
    // trace.
    web = parse_body(body);
  } catch (const BodyTooDeep& e) {
    // Refused outright: a request no web application sends.
    out.line(std::string("Error: ") + e.what());
    return error_answer(400, e.what());
  } catch (const std::exception& e) {
    out.line(std::string("Error: ") + e.what());
    out.trace(std::string("store failed at reading the body: ") + e.what());
    return error_answer(500, e.what());
  }
  out.line("\n=== SEND TO DEVICE ===");
  // Invalid UTF-8 is replaced so the dump does not throw. Cutting at 500 code points through
  // UTF-32 never splits a multi-byte character.
  const std::u32string dumped =
      utf8_to_u32(web.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  out.line("Received: " + u32_to_utf8(dumped.substr(0, 500)) + "...");
  // web is captured by reference, which holds because store_treatment finishes on this thread. Any
  // type other than TQ40 reaching here goes to the VX118C conversion.
  return store_treatment(bridge, [&web](const std::string& type) -> FamilyTreatment {
    if (type == "TQ40") return convert_web_format_tq40(web);
    return convert_web_format_vx118c(web);
  });
}

}  // namespace pemf::server

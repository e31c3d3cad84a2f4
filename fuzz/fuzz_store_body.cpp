// A store request body: JSON parse, conversion for both families, treatment swap.
// Any input may be refused with an exception; none may crash, leak or hang.
#include <cstdint>
#include <string>

#include "family_tq40/protocol.h"
#include "family_tq40/swap.h"
#include "family_vx118c/protocol.h"
#include "family_vx118c/swap.h"
#include "server/store.h"
#include "server/web_treatment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pemf;
  nlohmann::ordered_json web;
  try {
    web = server::parse_body(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  try {
    const auto tq = server::convert_web_format_tq40(web);
    const OpList ops = tq40::swap_treatment(tq40::TQ40_PROTOCOL, tq.name, tq.repeats, tq.rows);
    if (ops.size() < 973 + 144 * tq.rows.size()) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    const auto rec = server::convert_web_format_vx118c(web);
    const OpList ops = vx118c::swap_treatment(vx118c::VX118C_PROTOCOL, rec);
    if (ops.size() != 692 + 192 * rec.rows->size()) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}

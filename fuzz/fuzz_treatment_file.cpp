// Treatment file text through both readers and the VX118C swap.
#include <cstdint>
#include <string>

#include "family_vx118c/protocol.h"
#include "family_vx118c/swap.h"
#include "treatment_files/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pemf;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Each reader gets the same text, and an exception ends only its own attempt, so the VX118C
  // reader and its swap still run after the TQ40 reader refuses the input.
  try {
    treatment_files::tq40::parse_treatment_text("fuzz.txt", text);
  } catch (const std::exception&) {
  }
  try {
    const auto t = treatment_files::vx118c::parse_treatment_text("fuzz.txt", text);
    vx118c::swap_treatment(vx118c::VX118C_PROTOCOL, t);
  } catch (const std::exception&) {
  }
  return 0;
}

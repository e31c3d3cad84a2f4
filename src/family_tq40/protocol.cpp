/*
 * Builds the fixed TQ40 storage template once and hands out the same list on every call. OpScript
 * appends records in order; the trailing comments give the op numbers each call fills. The I, i, R
 * and W data ranges are placeholders of fixed record counts that treatment swapping regenerates.
 * The j readback is spelled out read by read from the template's own plaintext data. finish(86)
 * closes the list, with stage 1 ending before op 86.
 */
#include "family_tq40/protocol.h"

#include "family_tq40/encoders.h"
#include "link/op_script.h"
#include "link/text.h"

namespace pemf::tq40 {
namespace {

// The template was made with a device of serial number T4000001 storing a treatment
// "Template" with one repeat; those values appear only in READ steps and replaced
// ranges, which nothing compares or sends.
constexpr const char* kSerial = "T4000001";

OpList build() {
  OpScript s;
  s.gets(14962).gets(14962);                                                        // 0-7
  s.with_value("SET_BAUD_RATE", 9600).plain("SET_RTS").plain("CLR_DTR").sets();     // 8-13
  s.gets(14962);                                                                    // 14-17
  s.with_value("SET_BAUD_RATE", 9600).plain("SET_RTS").plain("CLR_DTR", 1).sets();  // 18-23
  s.plain("CLR_DTR");                                                               // 24
  s.gets(14962);                                                                    // 25-28
  s.with_value("SET_BAUD_RATE", 9600)
      .plain("CLR_RTS")
      .plain("CLR_DTR")
      .sets()
      .plain("CLR_RTS");                                                          // 29-35
  s.timeouts().plain("IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE");                   // 36-37
  s.gets(0);                                                                      // 38-41
  s.with_value("SET_BAUD_RATE", 19200).plain("CLR_RTS").plain("CLR_DTR").sets();  // 42-47
  s.timeouts(1).timeouts();                                                       // 48-49
  // The Q exchange, whose 'Z' answer ends at op 55.
  s.purge().write('Q', 1).timeouts().read('Q', 91).timeouts(1).read('Z');         // 50-55
  s.purge(1).write('Y').timeouts().read('Y', 395);                                // 56-59
  // One 'K' read plus the eight serial characters fills ops 60-68.
  s.read('K', 1);                                                                 // 60-68
  for (const char* c = kSerial; *c; ++c) s.read(*c);
  s.timeouts().read('Z');                          // 69-70
  s.purge().write('Y').timeouts().read('Y', 399);  // 71-74
  s.read('K');                                     // 75-83
  // Only the first serial character's read carries a 16 ms delay.
  for (const char* c = kSerial; *c; ++c) s.read(*c, c == kSerial ? 16 : 0);
  s.timeouts().read('Z');                                            // 84-85
  s.purge().write('I').timeouts().read('I', 80).purge();             // 86-90
  // Occupies 215 records, ops 91-305, which the swap rebuilds from the new name.
  s.placeholder("aLEPD@", 215, "READ");                              // 91-305 I data
  s.timeouts().read('Z');                                            // 306-307
  s.purge().write('i').timeouts(1).read('i', 398);                   // 308-311
  s.purge().write('*').timeouts().read('*', 111).purge();            // 312-316
  // Occupies 475 records, ops 317-791.
  s.placeholder("Template,1", 475, "PURGE");                         // 317-791 i data
  s.write(127).timeouts().read(127, 16);                             // 792-794
  s.timeouts().read('Z');                                            // 795-796
  // Flags the 'j' WRITE at op 798, which the template tests look for.
  s.purge(1).write('j').mark_j_command().timeouts().read('j', 399);  // 797-800
  // 801-921: the readback of the template's own flash data: '*', 119 characters, DEL.
  const std::u32string flash = U"*" + build_plaintext_data(U"Template", U"1") + U"\x7F";
  for (size_t k = 0; k < flash.size(); ++k) {
    // Keys are 1-based read positions. For example, the 23rd read (k = 22, op 823) waits 14 ms and
    // unlisted reads wait 0, so the delays sum to 61.
    static constexpr std::pair<size_t, int64_t> kDelays[] = {{23, 14}, {61, 16}, {83, 1},
                                                             {84, 13}, {89, 1},  {121, 16}};
    int64_t delay = 0;
    for (const auto& [nth, d] : kDelays)
      if (nth == k + 1) delay = d;
    s.read(static_cast<int64_t>(flash[k]), delay);
  }
  s.timeouts().read('Z');                                              // 922-923
  s.purge().write('R').timeouts().read('R', 398).purge();              // 924-928
  s.placeholder("0001", 15, "READ");                                   // 929-943 R data
  s.timeouts().read('Z');                                              // 944-945
  s.purge(3).write('W').timeouts().read('W', 396).purge(1);            // 946-950
  // Occupies 861 records, ops 951-1811.
  s.placeholder("07D003AC25E404D80C8A005A01EA00F00000", 861, "READ");  // 951-1811 W data
  s.purge(1).write('V').timeouts().read('V', 14);                      // 1812-1815
  s.purge(2).write('Y').timeouts().read('Y', 398);                     // 1816-1819
  s.read('K');                                                         // 1820-1828
  for (const char* c = kSerial; *c; ++c) s.read(*c);
  s.timeouts().read('Z');  // 1829-1830
  // 86 is the first op of stage 2; the template tests expect stage 1 for ops 0-85.
  return s.finish(86);
}

}  // namespace

const OpList& protocol_operations() {
  // A function-local static is built on first call, and every later call returns the same list.
  static const OpList ops = build();
  return ops;
}

}  // namespace pemf::tq40

/*
 * Builds the VX118C storage template once as a script of OpScript calls. The script runs port
 * setup, the Q and Y handshakes, and the I, i, j, R, P and W commands with placeholder data, then
 * the V finale and a last identification. The trailing comments give the op numbers each call
 * fills. The swap copies the ranges between these numbers and replaces the placeholders.
 */
#include "family_vx118c/protocol.h"

#include "link/op_script.h"

namespace pemf::vx118c {
namespace {

// The template's own run: device serial V1180001, a single treatment "Template"
// with one repeat, polarity A at 100 µA and six rows. Those values appear only in
// READ steps and replaced ranges, which nothing compares or sends.
constexpr const char* kSerial = "V1180001";
constexpr const char* kFlash = "Template,1";
// The same text encode_frequency_row gives for the tests' sample row of 2 minutes.
constexpr const char* kRow = "07D003AC25E404D80C8A005A01EA01EA0348C35000780000";

// Fills 9 records: the 'H' and the eight serial characters.
void identification_reply(OpScript& s) {
  s.read('H');
  for (const char* c = kSerial; *c; ++c) s.read(*c);
}

OpList build() {
  OpScript s;
  // Each gets call fills four records.
  s.gets(11390).gets(11390);                                                     // 0-7
  s.with_value("SET_BAUD_RATE", 9600).plain("SET_RTS").plain("CLR_DTR").sets();  // 8-13
  s.gets(11390, 1);                                                              // 14-17
  s.with_value("SET_BAUD_RATE", 9600).plain("SET_RTS").plain("CLR_DTR").sets();  // 18-23
  s.plain("CLR_DTR");                                                            // 24
  s.gets(11390);                                                                 // 25-28
  s.with_value("SET_BAUD_RATE", 9600)
      .plain("CLR_RTS")
      .plain("CLR_DTR")
      .sets(1)
      .plain("CLR_RTS");                                                           // 29-35
  s.timeouts().plain("IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE");                    // 36-37
  s.gets(4294965248);                                                              // 38-41
  s.with_value("SET_BAUD_RATE", 19200).plain("CLR_RTS").plain("CLR_DTR").sets(1);  // 42-47
  s.timeouts().timeouts();                                                         // 48-49
  s.purge().write('Q').timeouts(1).read('Q', 328).timeouts(1).read('Z');           // 50-55
  s.purge(1).write('Y').timeouts().read('Y', 652);                                 // 56-59
  identification_reply(s);                                                         // 60-68
  s.timeouts().read('Z');                                                          // 69-70
  s.purge().write('Y').timeouts().read('Y', 669);                                  // 71-74
  identification_reply(s);                                                         // 75-83
  s.timeouts().read('Z');                                                          // 84-85
  s.purge().write('I').timeouts().read('I', 310).purge();                          // 86-90
  // The placeholder text and record count only fill the template's own run.
  s.placeholder(" TEMPLATE", 215, "READ");                                         // 91-305 I data
  s.timeouts().read('Z');                                                          // 306-307
  s.purge(1).write('i').timeouts().read('i', 654).purge();                         // 308-312
  s.placeholder(kFlash, 239, "READ");                                              // 313-551 i data
  s.purge().write(127).timeouts().read(127, 15).timeouts().read('Z');              // 552-557
  // Flags the 'j' WRITE record.
  s.purge(1).write('j').mark_j_command().timeouts().read('j', 653);                // 558-561
  // The first ten characters of kFlash followed by spaces fill the 60-character flash field.
  for (int k = 0; k < 60; ++k) s.read(k < 10 ? kFlash[k] : ' ');       // 562-621 readback
  s.read(127).timeouts().read('Z');                                    // 622-624
  s.purge(1).write('R').timeouts().read('R', 668).purge();             // 625-629
  // The trailing SET_TIMEOUTS sits at 645. Template R and P data are each followed by one.
  s.placeholder("0001", 15, "READ").timeouts();                        // 630-645 R data
  s.read('Z').purge(1).write('P').timeouts().read('P', 669).purge();   // 646-651
  s.placeholder("0009", 15, "READ").timeouts();                        // 652-667 P data
  s.read('Z').purge(2).write('W').timeouts().read('W', 652).purge(1);  // 668-673
  s.placeholder(kRow, 1153, "READ");                                   // 674-1826 W data
  s.purge(1).write('V').timeouts().read('V', 14);                      // 1827-1830
  s.purge(10).write('Y').timeouts().read('Y', 642);                    // 1831-1834
  identification_reply(s);                                             // 1835-1843
  s.timeouts().read('Z');                                              // 1844-1845
  // The 86 matches the first stage-2 record.
  return s.finish(86);
}

}  // namespace

const OpList& protocol_operations() {
  // A function-local static, built on first call and shared by reference afterwards.
  static const OpList ops = build();
  return ops;
}

}  // namespace pemf::vx118c

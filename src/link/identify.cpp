/*
 * Runs a fixed serial init sequence on a port and then reads the device's reply to tell which
 * family is attached. The sequence is built once into a shared list of 60 records and played one
 * record at a time through execute_init_operation. After that, up to 15 reads look for a type
 * letter, and a recognised letter brings in a nine-byte frame holding the serial.
 */
#include "link/identify.h"

#include "link/builders.h"

namespace pemf {
namespace {

// Every record starts with no delay; one record below is given a delay afterwards.
Operation plain(const char* action, std::optional<int64_t> value = std::nullopt) {
  Operation op;
  op.action = action;
  op.value = value;
  op.delay_before_ms = 0;
  return op;
}

// Adds the display text that the value would print as.
Operation byte_op(const char* action, int64_t value) {
  Operation op = plain(action, value);
  op.ch = display_char(value);
  return op;
}

Operation set_timeouts() {
  Operation op = plain("SET_TIMEOUTS");
  op.timeout = kTimeoutField;
  return op;
}

OpList build_stage1() {
  OpList ops;
  // Appends the four query records; the argument goes into the GET_BAUD_RATE record's value.
  const auto gets = [&](int64_t baud_value) {
    ops.push_back(plain("GET_BAUD_RATE", baud_value));
    ops.push_back(plain("GET_LINE_CONTROL"));
    ops.push_back(plain("IOCTL_SERIAL_GET_CHARS"));
    ops.push_back(plain("GET_HANDFLOW"));
  };
  const auto sets = [&] {
    ops.push_back(plain("SET_LINE_CONTROL"));
    ops.push_back(plain("IOCTL_SERIAL_SET_CHARS"));
    ops.push_back(plain("SET_HANDFLOW"));
  };
  gets(14962);                                  // 0-3
  gets(14962);                                  // 4-7
  ops.push_back(plain("SET_BAUD_RATE", 9600));  // 8
  ops.push_back(plain("SET_RTS"));              // 9
  ops.push_back(plain("CLR_DTR"));              // 10
  sets();                                       // 11-13
  gets(14962);                                  // 14-17
  ops.push_back(plain("SET_BAUD_RATE", 9600));  // 18
  ops.push_back(plain("SET_RTS"));              // 19
  ops.push_back(plain("CLR_DTR"));              // 20, 1 ms
  // The only record in the sequence with a nonzero delay.
  ops.back().delay_before_ms = 1;
  sets();                                                          // 21-23
  ops.push_back(plain("CLR_DTR"));                                 // 24
  gets(14962);                                                     // 25-28
  ops.push_back(plain("SET_BAUD_RATE", 9600));                     // 29
  ops.push_back(plain("CLR_RTS"));                                 // 30
  ops.push_back(plain("CLR_DTR"));                                 // 31
  sets();                                                          // 32-34
  ops.push_back(plain("CLR_RTS"));                                 // 35
  ops.push_back(set_timeouts());                                   // 36
  ops.push_back(plain("IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE"));  // 37
  gets(0);                                                         // 38-41
  ops.push_back(plain("SET_BAUD_RATE", 19200));                    // 42
  ops.push_back(plain("CLR_RTS"));                                 // 43
  ops.push_back(plain("CLR_DTR"));                                 // 44
  sets();                                                          // 45-47
  ops.push_back(set_timeouts());                                   // 48
  ops.push_back(set_timeouts());                                   // 49
  ops.push_back(plain("PURGE"));                                   // 50
  ops.push_back(byte_op("WRITE", 81));                             // 51 Q
  ops.push_back(set_timeouts());                                   // 52
  ops.push_back(byte_op("READ", 81));                              // 53
  ops.push_back(set_timeouts());                                   // 54
  ops.push_back(byte_op("READ", 90));                              // 55 Z
  ops.push_back(plain("PURGE"));                                   // 56
  ops.push_back(byte_op("WRITE", 89));                             // 57 Y
  ops.push_back(set_timeouts());                                   // 58
  ops.push_back(byte_op("READ", 89));                              // 59
  // Numbers the records in order; the trailing comments give each record's position.
  renumber(ops);
  return ops;
}

}  // namespace

const OpList& stage1_init_ops() {
  // Built once on first call and reused by every later call.
  static const OpList ops = build_stage1();
  return ops;
}

std::optional<DeviceId> detect_device(Port* port, Env& env) {
  env.console.line("Running Stage 1 init sequence...");
  // The first failing record stops the sequence, is reported with its number, and no reply is
  // read.
  for (const auto& op : stage1_init_ops()) {
    try {
      execute_init_operation(port, op, env);
    } catch (const std::exception& e) {
      env.console.line("  Error at op " + std::to_string(op.op_num.value_or(0)) + ": " + e.what());
      return std::nullopt;
    }
  }
  env.console.line("Reading device response...");
  constexpr int kMaxReads = 15;
  // Each pass reads one byte, and a byte that is not a type letter still uses up a pass.
  for (int pass = 0; pass < kMaxReads; ++pass) {
    const auto byte = read_byte(port);
    // A read that returns nothing ends the scan at once.
    if (!byte) break;
    const char letter = static_cast<char>(*byte);
    if (letter != 'K' && letter != 'H' && letter != 'F' && letter != 'E' && letter != 'A' &&
        letter != 'G')
      continue;
    std::string serial;
    // Reads exactly eight bytes but keeps only nonzero ones, so the serial can be shorter; e.g.
    // bytes '1','2' then six zeros give "12".
    for (int k = 0; k < 8; ++k) {
      const auto b = read_byte(port);
      if (b && *b != 0) serial += static_cast<char>(*b);
    }
    read_byte(port);  // closing byte, dropped unexamined
    // K or F maps to TQ40 and H to VX118C; E, A and G use up their frame and one pass, and the
    // scan goes on.
    if (letter == 'K' || letter == 'F') return DeviceId{"TQ40", serial};
    if (letter == 'H') return DeviceId{"VX118C", serial};
    // E, A, G: consumed with their 9 bytes; the scan goes on.
  }
  return std::nullopt;
}

}  // namespace pemf

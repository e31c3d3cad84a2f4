/*
 * Tests the treatment file readers of both families, the compiled-treatment builder, storing on a
 * simulated VX118C through the bridge, and the pemf-treatment tool run as a child process. Test
 * files go under the test temp directory with the process id in their names, so runs of the binary
 * at the same time don't share files. file_with_rows builds a header, a name line, the repeats
 * line "3,0" and the rows, and then a "V" followed by a line the reader must skip. Errors are
 * compared as whole messages, file name and line included.
 */
#include "treatment_files/reader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "devsim/device.h"
#include "family_vx118c/protocol.h"
#include "link/fake_clock.h"
#include "server/store.h"

namespace pemf::treatment_files {
namespace {

// Binary mode writes "\r\n" unchanged, so the CRLF test sees it. The temporary ofstream is flushed
// and closed at the end of the statement, before the path is returned.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string file_with_rows(const std::string& name, const std::vector<std::string>& rows,
                           const std::string& line2 = "Test,10", bool end = true) {
  std::string text = "W\n" + line2 + "\n3,0\n";
  for (const auto& r : rows) text += r + "\n";
  // If the reader did not stop at "V", the line after it would fail as a row.
  if (end) text += "V\nignored line\n";
  return write_file(name, text);
}

// Returns "no error" when fn does not throw, so an expected message can't match by accident.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(TreatmentFile, NamesAndHeader) {
  EXPECT_EQ(
      *vx118c::parse_treatment_file(file_with_rows("n1.txt", {}, "Shoulder A, Part 2,45")).name,
      "Shoulder A, Part 2");
  EXPECT_EQ(*vx118c::parse_treatment_file(file_with_rows("n2.txt", {}, "No comma here")).name,
            "No comma here");
  EXPECT_EQ(tq40::parse_treatment_file(file_with_rows("n3.txt", {}, "  Padded ,1  ")).name,
            "Padded ");
  // CRLF endings are accepted, and only the count 7 of "7,x" is checked; the second field does not
  // fail.
  const auto crlf = write_file("crlf.txt", "W\r\nName,1\r\n7,x\r\n1,2,3\r\nV\r\n");
  const auto t = vx118c::parse_treatment_file(crlf);
  EXPECT_EQ(t.repeats, RepeatValue{int64_t{7}});
  EXPECT_EQ(t.rows->size(), 1u);
}

// Row 0 gives all 13 fields, with empty field 9 read as 0 and "p" upper-cased to "P". Row 1 has 7
// fields, padded with zeros and duration 1. Row 2 has an empty field 10, so duration 1. The empty
// line is ten zeros, and " 5 ,6" shows that spaces around a number are accepted.
TEST(TreatmentFile, Vx118cRows) {
  const std::string path =
      file_with_rows("vx.txt", {"200,94,970,124,321,9,49,7.8,84,,2,p,150",
                                "200,94,970,124,321,9,49", "1,2,3,4,5,6,7,8,9,10,", "", " 5 ,6"});
  const auto t = vx118c::parse_treatment_file(path);
  ASSERT_EQ(t.rows->size(), 5u);
  EXPECT_EQ((*t.rows)[0], (FrequencyRow{{200, 94, 970, 124, 321, 9, 49, 7.8, 84, 0}, 2}));
  EXPECT_EQ((*t.rows)[1], (FrequencyRow{{200, 94, 970, 124, 321, 9, 49, 0, 0, 0}, 1}));
  EXPECT_EQ((*t.rows)[2].duration, 1);                                       // empty field 10
  EXPECT_EQ((*t.rows)[3], (FrequencyRow{std::vector<double>(10, 0.0), 1}));  // empty line
  EXPECT_EQ((*t.rows)[4].frequencies[0], 5);
  EXPECT_EQ(t.polarity, "P");
  EXPECT_EQ(t.current, RepeatValue{int64_t{150}});
  EXPECT_FALSE(t.is_compiled);
  EXPECT_FALSE(t.treatment_names.has_value());
}

// In pc, row 2 leaves both fields empty, so row 1's P and 200 stand. In pc2, row 2 gives 300 and
// row 3 gives "a" with no current, so the result is "A" and 300. pc3 has no such row and gets the
// defaults. In pc4, " a" is upper-cased but not trimmed.
TEST(TreatmentFile, PolarityAndCurrentFromTheLastRowGivingThem) {
  auto t = vx118c::parse_treatment_file(
      file_with_rows("pc.txt", {"1,,,,,,,,,,1,P,200", "2,,,,,,,,,,1,,"}));
  EXPECT_EQ(t.polarity, "P");
  EXPECT_EQ(t.current, RepeatValue{int64_t{200}});
  t = vx118c::parse_treatment_file(
      file_with_rows("pc2.txt", {"1", "2,,,,,,,,,,1,,300", "3,,,,,,,,,,1,a"}));
  EXPECT_EQ(t.polarity, "A");
  EXPECT_EQ(t.current, RepeatValue{int64_t{300}});
  t = vx118c::parse_treatment_file(file_with_rows("pc3.txt", {"1"}));
  EXPECT_EQ(t.polarity, "A");
  EXPECT_EQ(t.current, RepeatValue{int64_t{100}});
  t = vx118c::parse_treatment_file(file_with_rows("pc4.txt", {"1,,,,,,,,,,1, a"}));
  EXPECT_EQ(t.polarity, " A");  // a field of spaces is kept: positive polarity
}

// TQ40 takes fields 0-6 as frequencies and field 10 as the duration (4); fields 7-9 are skipped.
TEST(TreatmentFile, Tq40Rows) {
  const auto t =
      tq40::parse_treatment_file(file_with_rows("tq.txt", {"200,94,970,124,321,9,49,1,2,3,4"}));
  EXPECT_EQ(t.repeats, 3);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0], (FrequencyRow{{200, 94, 970, 124, 321, 9, 49}, 4}));
}

// The blank line counts as one field. A lowercase "v" is not the end mark; it is a row whose field
// 0 fails. The repeat line "x,0" fails because field 0 is not a number. For a missing file, the
// message ends with the system's error text.
TEST(TreatmentFile, Errors) {
  const std::string ten = file_with_rows("e1.txt", {"1,2,3,4,5,6,7,8,9,10"});
  const std::string blank = file_with_rows("e2.txt", {"1,2,3,4,5,6,7,,,,1", ""});
  const std::string lower_v = write_file("e3.txt", "W\nN,1\n1,0\n1,2\nv\n");
  const std::string spaces = file_with_rows("e4.txt", {"1,   ,3"});
  const std::string frac = file_with_rows("shoulder.txt", {"1,2", "1,,,,,,,,,,2.5"});
  const std::string short_file = write_file("e5.txt", "W\nN,1\n");
  const std::string bad_repeat = write_file("e6.txt", "W\nN,1\nx,0\n");
  const std::string bad_utf8 = write_file("e7.txt", "W\nN\xC3,1\n1,0\n");
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { tq40::parse_treatment_file(ten); }, ten + ":4: a row has 10 fields, 11 are needed"},
      {[&] { tq40::parse_treatment_file(blank); }, blank + ":5: a row has 1 fields, 11 are needed"},
      {[&] { vx118c::parse_treatment_file(lower_v); },
       lower_v + ":5: field 0 is not a number: 'v'"},
      {[&] { vx118c::parse_treatment_file(spaces); },
       spaces + ":4: field 1 is not a number: '   '"},
      {[&] { vx118c::parse_treatment_file(frac); },
       frac + ":5: field 10 is not a whole number: '2.5'"},
      {[&] { vx118c::parse_treatment_file(short_file); }, short_file + ": fewer than three lines"},
      {[&] { tq40::parse_treatment_file(bad_repeat); },
       bad_repeat + ":3: the repeat count is not a whole number: 'x'"},
      {[&] { vx118c::parse_treatment_file(bad_utf8); }, bad_utf8 + ":2: not valid UTF-8"},
      {[&] { vx118c::parse_treatment_file("/nonexistent/t.txt"); },
       "/nonexistent/t.txt: cannot read: No such file or directory"},
  };
  for (const auto& [fn, message] : cases) EXPECT_EQ(error_of(fn), message);
  // A compiled treatment fails whole when a member fails.
  EXPECT_EQ(error_of([&] {
              vx118c::create_compiled_treatment("C", {file_with_rows("ok.txt", {"1"}), frac});
            }),
            frac + ":5: field 10 is not a whole number: '2.5'");
}

TEST(CompiledTreatment, StoredOnTheSimulatedVx118c) {
  const std::string a =
      file_with_rows("a.txt", {"1,2,3,,,,,,,,1,P,400", "4,5,6", "7,8,9,,,,,,,,3"}, "Treatment A,5");
  const std::string b = file_with_rows("b.txt", {"10", "11,,,,,,,,,,2"}, "Knee joint,3");
  const auto t = vx118c::create_compiled_treatment("Joint Set", {a, b});
  EXPECT_EQ(t.rows->size(), 5u);
  EXPECT_EQ(t.treatment_names, (std::vector<std::string>{"Treatment A", "Knee joint"}));
  EXPECT_EQ(t.repeats, RepeatValue{int64_t{0}});
  EXPECT_EQ(t.polarity, "A");
  EXPECT_EQ(t.current, RepeatValue{int64_t{100}});
  EXPECT_TRUE(t.is_compiled);

  devsim::Options opt;
  opt.family = devsim::Family::kVx118c;
  devsim::SimulatedDevice device(opt);
  FastClock clock;
  CaptureConsole console;
  server::Bridge bridge(server::BridgeEnv{clock, console});
  // The bridge is aimed at the simulated device, and the lambda returns t whatever family type it
  // is asked for.
  bridge.with_state([&](server::DeviceState& s) { s.port_name = device.path(); });
  const auto answer = server::store_treatment(bridge, [&](const std::string&) { return t; });
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const auto held = device.stored();
  EXPECT_TRUE(held.compiled_mark);
  EXPECT_EQ(held.name, "JOINT SET");
  // Each text field is padded with spaces to 60 characters: "*joint set,0" is 12 + 48, "Treatment
  // A" is 11 + 49 and "Knee joint" is 10 + 50.
  EXPECT_EQ(held.flash, "*joint set,0" + std::string(48, ' ') + "Treatment A" +
                            std::string(49, ' ') + "Knee joint" + std::string(50, ' '));
  EXPECT_EQ(held.rows.size(), 5u);
  EXPECT_EQ(held.pc_field, "0009");
}

// The pemf-treatment tool, run as people run it.
struct ToolResult {
  // Exit code of the tool, or -1 when the child did not exit normally.
  int status;
  std::string out;
  std::string err;
};

// A static counter plus the pid gives each call its own output files. The child sends stdout and
// stderr to those files and calls execv; it exits 126 if a redirect fails and 127 if exec fails.
// The parent waits, then reads both files.
ToolResult run_tool(const std::vector<std::string>& args) {
  static int calls = 0;
  const std::string base =
      ::testing::TempDir() + "tool-" + std::to_string(getpid()) + "-" + std::to_string(++calls);
  const std::string out = base + ".out", err = base + ".err";
  std::vector<std::string> argv = {PEMF_TREATMENT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c;
  // s.data() points into the strings held by argv, so argv must not change until execv.
  for (auto& s : argv) c.push_back(s.data());
  // execv needs the argument array to end with a null pointer.
  c.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    execv(c[0], c.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// ops prints one JSON object per line, so this counts operations.
size_t line_count(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

const std::string kExamples = PEMF_EXAMPLES_DIR;

// VX118C JSON keeps current 150 and 10 frequencies per row. TQ40 JSON has no polarity key, and its
// text output sums the row durations. A missing file gives exit 1 and the reader's message after
// the tool name.
TEST(Tool, ShowAsJson) {
  const ToolResult r =
      run_tool({"show", "--family", "vx118c", kExamples + "/shoulder-a.txt", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["name"], "Shoulder A, Part 1");
  EXPECT_EQ(j["polarity"], "A");
  EXPECT_EQ(j["current"], 150);
  EXPECT_EQ(j["rows"].size(), 3u);
  EXPECT_EQ(j["rows"][0]["duration"], 2);
  EXPECT_EQ(j["rows"][0]["frequencies"].size(), 10u);
  const ToolResult tq =
      run_tool({"show", "--family", "tq40", kExamples + "/knee-tq40.txt", "--json"});
  ASSERT_EQ(tq.status, 0) << tq.err;
  EXPECT_FALSE(nlohmann::json::parse(tq.out).contains("polarity"));
  const ToolResult text = run_tool({"show", "--family", "tq40", kExamples + "/knee-tq40.txt"});
  EXPECT_NE(text.out.find("Total: 9 minutes"), std::string::npos) << text.out;
  const ToolResult bad = run_tool({"show", "--family", "tq40", "/nonexistent.txt"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "pemf-treatment: /nonexistent.txt: cannot read: No such file or directory\n");
}

TEST(Tool, CompileAndOps) {
  const ToolResult c = run_tool({"compile", "--name", "Shoulder", kExamples + "/shoulder-a.txt",
                                 kExamples + "/shoulder-b.txt", "--json"});
  ASSERT_EQ(c.status, 0) << c.err;
  const auto j = nlohmann::json::parse(c.out);
  EXPECT_EQ(j["is_compiled"], true);
  EXPECT_EQ(j["treatment_names"], (nlohmann::json{"Shoulder A, Part 1", "Shoulder B"}));
  EXPECT_EQ(j["rows"].size(), 5u);

  EXPECT_EQ(line_count(run_tool({"ops", "--family", "tq40", kExamples + "/knee-tq40.txt"}).out),
            973u + 144 * 3);
  EXPECT_EQ(line_count(run_tool({"ops", "--family", "vx118c", kExamples + "/shoulder-a.txt"}).out),
            692u + 192 * 3);
  const ToolResult compiled =
      run_tool({"ops", "--compiled", "Shoulder", kExamples + "/shoulder-a.txt",
                kExamples + "/shoulder-b.txt"});
  EXPECT_EQ(line_count(compiled.out), 692u + 192 * 5 + 240 * 2);
  // ordered_json keeps key order, so dump() can be compared with the literal text.
  const auto first = nlohmann::ordered_json::parse(compiled.out.substr(0, compiled.out.find('\n')));
  EXPECT_EQ(first.dump(),
            R"({"stage":1,"op_num":0,"action":"GET_BAUD_RATE","value":11390,"delay_before_ms":0})");
}

// The tool stores through an explicit --port. Then a second open of the port makes the tool refuse
// with exit 1.
TEST(Tool, StoresOnTheSimulatedDeviceAndRefusesAHeldPort) {
  devsim::Options opt;
  opt.family = devsim::Family::kTq40;
  devsim::SimulatedDevice device(opt);
  const ToolResult r = run_tool({"store", "--port", device.path(), kExamples + "/knee-tq40.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Detected: TQ40 (Serial: SIM00001)"), std::string::npos);
  EXPECT_NE(r.out.find("Storage complete!"), std::string::npos);
  EXPECT_NE(r.out.find("Treatment \"Knee recovery\" stored on TQ40 (serial SIM00001)"),
            std::string::npos);
  EXPECT_EQ(device.stored().name, "Knee recovery");
  EXPECT_EQ(device.stored().rows.size(), 3u);

  // A bridge holding the port: the tool does not touch it.
  PortPtr held = open_port_raw(device.path());
  // Taken after the holding open, so only bytes written by the tool could change it.
  const size_t before = device.bytes_received();
  const ToolResult busy =
      run_tool({"store", "--port", device.path(), kExamples + "/knee-tq40.txt"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("pemf-treatment: Could not open " + device.path() +
                          ": the port is in use by another program\n"),
            std::string::npos);
  EXPECT_EQ(device.bytes_received(), before);
}

}  // namespace
}  // namespace pemf::treatment_files

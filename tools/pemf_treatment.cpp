// pemf-treatment: show, compile, inspect and store treatment files.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "family_tq40/protocol.h"
#include "family_tq40/swap.h"
#include "family_vx118c/protocol.h"
#include "family_vx118c/swap.h"
#include "link/discovery.h"
#include "link/operation_json.h"
#include "server/store.h"
#include "treatment_files/reader.h"

namespace {

using namespace pemf;
using Json = nlohmann::ordered_json;

// A treatment as the tool shows it, whichever family it was read for.
struct Shown {
  // print_text takes a set polarity as the VX118C layout and then reads current too, so the two
  // are set together.
  std::string name;
  RepeatValue repeats;
  std::optional<std::string> polarity;  // VX118C only
  std::optional<RepeatValue> current;   // VX118C only
  std::vector<FrequencyRow> rows;
  std::optional<std::vector<std::string>> members;  // compiled only
};

// Converts whichever alternative the RepeatValue holds: an integer, a double or a string. Anything
// else becomes JSON null.
Json scalar_json(const RepeatValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

// members is set only for a compiled record; a compiled record without names gets an empty list,
// so the output still shows it as compiled.
Shown from_record(const vx118c::TreatmentRecord& t) {
  Shown s{*t.name, t.repeats, t.polarity, t.current, *t.rows, std::nullopt};
  if (t.is_compiled) s.members = t.treatment_names.value_or(std::vector<std::string>{});
  return s;
}

// Keys come out in insertion order, and unset optional fields are left out, so TQ40 output has no
// polarity or current keys.
Json to_json(const Shown& s) {
  Json j;
  j["name"] = s.name;
  j["repeats"] = scalar_json(s.repeats);
  if (s.polarity) j["polarity"] = *s.polarity;
  if (s.current) j["current"] = scalar_json(*s.current);
  if (s.members) {
    j["is_compiled"] = true;
    j["treatment_names"] = *s.members;
  }
  Json rows = Json::array();
  for (const auto& r : s.rows)
    rows.push_back(Json{{"frequencies", r.frequencies}, {"duration", r.duration}});
  j["rows"] = rows;
  return j;
}

// One decimal place: 7.8 gives "7.8" and 200 gives "200.0".
std::string fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Right-aligns in width. A string already that long gets one trailing space instead, so columns
// stay apart: pad("Ch1", 9) is six spaces and "Ch1", pad("Minutes", 9) is "  Minutes".
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : std::string(width - s.size(), ' ') + s;
}

// VX118C rows get 10 columns, TQ40 rows 7. A frequency the row lacks prints as "0.0", and the
// total sums the durations: 2, 3 and 4 give "Total: 9 minutes".
void print_text(const Shown& s) {
  std::cout << "Name: " << s.name << "\n";
  std::cout << "Repeats: " << repeat_text(s.repeats) << "\n";
  if (s.polarity)
    std::cout << "Polarity: " << *s.polarity << ", Current: " << repeat_text(*s.current)
              << " \xC2\xB5"
                 "A\n";
  if (s.members) {
    std::cout << "Compiled from:";
    for (const auto& m : *s.members) std::cout << " \"" << m << "\"";
    std::cout << "\n";
  }
  const bool vx = s.polarity.has_value();
  std::vector<std::string> heads = {"Ch1", "Ch2", "Ch3", "Ch4", "Ch5", "Ch6", "Ch7"};
  if (vx) heads.insert(heads.end(), {"Pump", "Elec1", "Elec2"});
  std::cout << pad("Row", 4);
  for (const auto& h : heads) std::cout << pad(h, 9);
  std::cout << pad("Minutes", 9) << "\n";
  int64_t minutes = 0;
  for (size_t k = 0; k < s.rows.size(); ++k) {
    std::cout << pad(std::to_string(k + 1), 4);
    for (size_t c = 0; c < heads.size(); ++c)
      std::cout << pad(c < s.rows[k].frequencies.size() ? fixed1(s.rows[k].frequencies[c]) : "0.0",
                       9);
    std::cout << pad(std::to_string(s.rows[k].duration), 9) << "\n";
    minutes += s.rows[k].duration;
  }
  std::cout << "Total: " << minutes << " minutes\n";
}

// Any family other than "tq40" is read as VX118C; the command-line check allows only the two
// names.
Shown read_family(const std::string& family, const std::string& file) {
  if (family == "tq40") {
    const auto t = treatment_files::tq40::parse_treatment_file(file);
    return Shown{t.name, t.repeats, std::nullopt, std::nullopt, t.rows, std::nullopt};
  }
  return from_record(treatment_files::vx118c::parse_treatment_file(file));
}

struct CompileArgs {
  std::string name;
  int64_t repeats = 0;
  std::string polarity = "A";
  int64_t current = 100;
};

// The name is required for compile. For store it is optional, and main asks for it only when
// several files are given.
void add_compile_options(CLI::App* cmd, CompileArgs& a, bool name_required) {
  auto* name = cmd->add_option("--name", a.name, "Name of the compiled treatment");
  if (name_required) name->required();
  cmd->add_option("--repeats", a.repeats, "Repeat count of the compiled treatment")->default_val(0);
  cmd->add_option("--polarity", a.polarity, "A (alternating) or P (positive)")->default_val("A");
  cmd->add_option("--current", a.current, "Current in microamperes")->default_val(100);
}

vx118c::TreatmentRecord compile(const CompileArgs& a, const std::vector<std::string>& files) {
  return treatment_files::vx118c::create_compiled_treatment(a.name, files, a.repeats, a.polarity,
                                                            a.current);
}

}  // namespace

// Exactly one subcommand is allowed. All of them write into the same family, files and compiled
// variables, which is sound only because just one runs.
int main(int argc, char** argv) {
  CLI::App app{"pemf-treatment: show, compile, inspect and store treatment files"};
  app.require_subcommand(1);
  std::string family;
  std::vector<std::string> files;
  bool as_json = false;
  CompileArgs compiled;
  std::string port_path;

  auto* show = app.add_subcommand("show", "Show a treatment file");
  show->add_option("--family", family, "Device family")
      ->required()
      ->check(CLI::IsMember({"tq40", "vx118c"}));
  // expected(1) takes a single file, so files[0] is the only file show reads.
  show->add_option("file", files, "Treatment file")->required()->expected(1);
  show->add_flag("--json", as_json, "One JSON object");

  auto* comp = app.add_subcommand("compile", "Show the compiled VX118C treatment of several files");
  add_compile_options(comp, compiled, true);
  comp->add_option("files", files, "Member treatment files")->required();
  comp->add_flag("--json", as_json, "One JSON object");

  auto* ops =
      app.add_subcommand("ops", "Print the storage operation list, one JSON object per line");
  ops->add_option("--family", family, "Device family")->check(CLI::IsMember({"tq40", "vx118c"}));
  // ops has no --repeats, --polarity or --current, so a compiled list uses the CompileArgs
  // defaults 0, "A" and 100.
  ops->add_option("--compiled", compiled.name, "Name of a compiled VX118C treatment of the files");
  ops->add_option("files", files, "Treatment file(s)")->required();

  auto* store = app.add_subcommand("store", "Identify the attached device and store the treatment");
  store->add_option("--port", port_path, "Serial port (default: discovery)");
  add_compile_options(store, compiled, false);
  store->add_option("files", files, "Treatment file(s); several make a compiled VX118C treatment")
      ->required();

  CLI11_PARSE(app, argc, argv);

  try {
    // A subcommand pointer tests true when that subcommand was given.
    if (*show) {
      const Shown s = read_family(family, files[0]);
      if (as_json) {
        std::cout << to_json(s).dump(2) << "\n";
      } else {
        print_text(s);
      }
      return 0;
    }
    if (*comp) {
      const Shown s = from_record(compile(compiled, files));
      if (as_json) {
        std::cout << to_json(s).dump(2) << "\n";
      } else {
        print_text(s);
      }
      return 0;
    }
    if (*ops) {
      OpList list;
      // --compiled wins; --family is then ignored.
      if (!compiled.name.empty()) {
        list = vx118c::swap_treatment(vx118c::VX118C_PROTOCOL, compile(compiled, files));
      } else if (family.empty() || files.size() != 1) {
        std::cerr << "ops: give --family and one file, or --compiled NAME and the member files\n";
        return 2;
      } else if (family == "tq40") {
        const auto t = treatment_files::tq40::parse_treatment_file(files[0]);
        list = tq40::swap_treatment(tq40::TQ40_PROTOCOL, t.name, t.repeats, t.rows);
      } else {
        list = treatment_files::vx118c::swap_from_file(vx118c::VX118C_PROTOCOL, files[0]);
      }
      for (const auto& op : list) std::cout << operation_to_json(op).dump() << "\n";
      return 0;
    }
    // store
    if (files.size() > 1 && compiled.name.empty()) {
      std::cerr << "store: several files make a compiled treatment; give it a --name\n";
      return 2;
    }
    // A single file with --name is also stored as a compiled treatment of one member.
    const bool is_compiled = files.size() > 1 || !compiled.name.empty();
    // Ports are opened exclusive, so a port another program holds fails with "in use" and gets no
    // bytes. find_device_port is handed over for the case without --port.
    server::Bridge bridge(server::BridgeEnv{
        real_clock(), std_console(),
        [](const std::string& p) { return open_port_raw(p, PortSharing::kExclusive); },
        find_device_port});
    if (!port_path.empty())
      bridge.with_state([&](server::DeviceState& s) { s.port_name = port_path; });
    // Progress is drawn only when stderr is a terminal, so redirected stderr gets no
    // carriage-return lines.
    const bool tty = isatty(2);
    const auto answer = server::store_treatment(
        bridge,
        [&](const std::string& type) -> server::FamilyTreatment {
          if (type == "TQ40") {
            if (is_compiled)
              throw std::invalid_argument("A compiled treatment can only be stored on a VX118C");
            const auto t = treatment_files::tq40::parse_treatment_file(files[0]);
            return server::Tq40Input{t.name, t.repeats, t.rows};
          }
          if (is_compiled) return compile(compiled, files);
          return treatment_files::vx118c::parse_treatment_file(files[0]);
        },
        [tty](size_t done, size_t total) {
          // Writes every 16th step and the last, overwriting one line with "\r": for 40 steps, 16,
          // 32 and 40, with the newline only after 40.
          if (tty && (done % 16 == 0 || done == total))
            std::cerr << "\r  Storing: " << done << "/" << total << " steps"
                      << (done == total ? "\n" : "") << std::flush;
        });
    // A failed answer carries "error", and a successful one carries "message" and "serial_number".
    if (answer.status != 200) {
      std::cerr << "pemf-treatment: " << answer.body["error"].get<std::string>() << "\n";
      return 1;
    }
    std::cout << answer.body["message"].get<std::string>() << " (serial "
              << answer.body["serial_number"].get<std::string>() << ")\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pemf-treatment: " << e.what() << "\n";
    return 1;
  }
}

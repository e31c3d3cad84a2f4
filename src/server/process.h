// Running other programs, always with an argument vector and never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pemf::server {

// Runs argv[0] (looked up in PATH) and returns its standard output, or none when it
// could not be started. Its standard error is dropped; it inherits no descriptor of
// ours beyond the standard three.
std::optional<std::string> run_capture(const std::vector<std::string>& argv);

// Starts argv[0] in the background and does not wait for it; false when it could not
// be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace pemf::server

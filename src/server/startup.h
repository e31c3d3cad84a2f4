// Start-up steps of the bridge: ending an earlier instance on the HTTP port, the
// banner, and opening the web application in the browser.
#pragma once

#include <string>

#include "link/console.h"

namespace pemf::server {

// Ends earlier pemf-bridge processes listening on `http_port` (SIGTERM, then SIGKILL
// after 2 s) and waits until they are gone; names, and leaves alone, any other
// program listening there. Never fails; prints nothing when the port is free.
void kill_existing_bridge(int http_port, Console& console);

void print_banner(Console& console);
void print_endpoints(Console& console, int http_port);

// The page the bridge opens: https://<web_host>/vx118c/
std::string web_app_url(const std::string& web_host);
// Asks the system to open `url` in the default browser (xdg-open or open).
void open_browser(const std::string& url);

}  // namespace pemf::server

#pragma once
#include <functional>
#include <memory>

#include "platform/facilities.h"
#include "shell/shell.h"

namespace orvane {

// Start-up: assembles the shell application, registers the hooks, builds the configuration and
// runs the event loop. Returns the process's exit status.
int run_app(shell::Backend& backend, std::function<std::unique_ptr<platform::Facilities>()> make_facilities);

void on_page_load(shell::App& app, shell::Window& window, const shell::PageRef& page, const shell::PageLoadEvent& event);
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace orvane

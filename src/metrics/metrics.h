#pragma once
#include <memory>

#include "shell/shell.h"

namespace orvane {

// Starts the sampler for the overlay window unless one is already in the slot.
void start_metrics(shell::App& app, std::shared_ptr<shell::Window> overlay);
void stop_metrics();

}  // namespace orvane

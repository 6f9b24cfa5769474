#pragma once
#include "main/assets.h"
#include "shell/context.h"
#include "shell/shell.h"

namespace orvane {

// The complete application context from the compiled-in configuration. Fails with a description
// when a value does not validate.
shell::Result<shell::Context> build_context(const AssetTable& assets);

}  // namespace orvane

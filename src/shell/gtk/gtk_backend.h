#pragma once
#include "shell/shell.h"

namespace orvane::shell {

// The Linux shell: GTK 3 windows hosting WebKitGTK pages, a tray icon of its own (a
// StatusNotifierItem, or an XEmbed icon while no watcher runs).
class GtkBackend : public Backend {
 public:
  GtkBackend(int argc, char** argv);
  Result<std::unique_ptr<Runtime>> build(Hooks hooks, Context context,
                                        std::unique_ptr<platform::Facilities> facilities) override;

 private:
  int argc_;
  char** argv_;
};

}  // namespace orvane::shell

#pragma once
// The tray icon: an AppIndicator (StatusNotifierItem) with its menu. AppIndicator reports no
// clicks on the icon itself, only menu activations.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace orvane::shell::gtk {

class Tray {
 public:
  // Event thread.
  static Result<std::unique_ptr<Tray>> create(App& app, const std::string& identifier, TraySettings settings);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  struct Item {
    Tray* tray;
    std::string id;
  };
  Tray(App& app, TraySettings settings) : app_(app), settings_(std::move(settings)) {}
  static void on_activate(GtkMenuItem*, gpointer item);

  App& app_;
  TraySettings settings_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
  std::string icon_dir_;
  std::string icon_file_;
};

}  // namespace orvane::shell::gtk

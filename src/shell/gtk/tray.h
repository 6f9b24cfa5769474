#pragma once
// The tray icon: a StatusNotifierItem of our own with its menu over com.canonical.dbusmenu while a
// StatusNotifierWatcher runs on the session bus, else GTK's XEmbed status icon with a GtkMenu.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace orvane::shell::gtk {

class Tray {
 public:
  // Event thread, like everything here.
  static Result<std::unique_ptr<Tray>> create(App& app, const std::string& identifier, TraySettings settings);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // A watcher took the item, or the status icon sits in an XEmbed tray.
  bool reachable() const;

 private:
  struct Item {
    Tray* tray;
    std::string id;
  };
  Tray(App& app, TraySettings settings) : app_(app), settings_(std::move(settings)) {}

  void build_menus();
  void build_status_icon();
  void export_item(const std::string& identifier);
  void register_item();
  void set_registered(bool registered);
  void menu_chosen(const std::string& id);

  static void on_menu_exported(DbusmenuServer* server, guint revision, gint parent, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_item_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* property, GError** error, gpointer self);
  static gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);

  App& app_;
  TraySettings settings_;
  std::string id_;  // the item's Id: the application identifier

  // XEmbed side.
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;

  // StatusNotifierItem side.
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  GVariant* pixmap_ = nullptr;  // a(iiay)
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  std::string service_;  // what the watcher is given: our well-known name, or our path
  bool name_owned_ = false;
  unsigned item_registration_ = 0;
  unsigned watch_ = 0;
  bool watcher_present_ = false;
  bool registered_ = false;
};

}  // namespace orvane::shell::gtk

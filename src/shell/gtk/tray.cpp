/*
 * Shows one tray icon in one of two ways: as a StatusNotifierItem on the session bus, or as GTK's
 * XEmbed icon while no watcher has accepted the item. create() builds the menus and the hidden
 * status icon, then exports the item. The menu server's first layout report starts the watch for
 * the watcher, whose appearance triggers the registration, and set_registered() switches between
 * the icons. Clicks and menu choices from both sides end in the same `on_icon` and `on_menu`
 * callbacks. GLib callbacks hold a plain Tray pointer, so the destructor has to stop them first.
 */
#include "shell/gtk/tray.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

namespace orvane::shell::gtk {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
// Used for the menu server and for the item's `Menu` property; hosts find the menu only while the
// two agree.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// The description GDBus checks incoming calls against. A property listed here needs a branch in
// on_item_property(), or reading it ends in an error; on_item_method() answers each listed method,
// whether or not it acts on it.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The protocol's pixmap: ARGB32 in network byte order.
GVariant* argb_pixmaps(const Icon& icon) {
  std::vector<uint8_t> argb(icon.rgba.size());
  // Moves alpha from the end of each pixel to its front: the RGBA bytes 10 20 30 FF become FF 10
  // 20 30. Working byte by byte makes the result independent of the machine's byte order.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height), bytes);
  // Sinking turns the floating value into a full reference, which the tray can keep and use to
  // answer many reads.
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1));
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Other buttons, such as the side buttons of a mouse, give no value, and the callers ignore them.
std::optional<TrayIconEvent::Button> button_of(const GdkEventButton* event) {
  switch (event->button) {
    case GDK_BUTTON_PRIMARY:
      return TrayIconEvent::Button::left;
    case GDK_BUTTON_MIDDLE:
      return TrayIconEvent::Button::middle;
    case GDK_BUTTON_SECONDARY:
      return TrayIconEvent::Button::right;
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(App& app, const std::string& identifier, TraySettings settings) {
  const Icon& icon = settings.icon;
  // The pixbuf's row length and the conversion to ARGB rely on the exact size: a 22 x 22 icon
  // needs 1936 bytes. Checked before `settings` is moved from, as `icon` refers into it.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return std::unexpected(std::string("the tray icon has no valid pixels"));
  std::unique_ptr<Tray> tray(new Tray(app, std::move(settings)));
  tray->build_menus();
  tray->build_status_icon();
  // The bus connection comes first and synchronously; every later step is started by the one
  // before it, so none depends on the order of two answers.
  GError* error = nullptr;
  tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!tray->bus_) {
    g_clear_error(&error);
    // A missing bus is no failure: the tray goes on with the status icon alone.
    tray->set_registered(false);
    return tray;
  }
  tray->export_item(identifier);
  return tray;
}

void Tray::on_menu_exported(DbusmenuServer* server, guint, gint, gpointer self) {
  // The menu server gets its bus connection by itself, later; it reports its first layout once
  // its object is on the bus, and only then is the watcher looked for, so no host sees an item
  // whose menu is missing. Until the watcher's first answer neither icon shows.
  auto* tray = static_cast<Tray*>(self);
  // Disconnected before the root is set, because that changes the layout: another report would
  // start a second watch, and the destructor stops only the one kept in `watch_`.
  g_signal_handlers_disconnect_by_func(server, reinterpret_cast<gpointer>(on_menu_exported), self);
  dbusmenu_server_set_root(server, tray->menu_root_);
  tray->watch_ = g_bus_watch_name_on_connection(tray->bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher_appeared, on_watcher_vanished, tray, nullptr);
}

void Tray::build_menus() {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  menu_root_ = dbusmenu_menuitem_new();
  for (const auto& entry : settings_.menu) {
    // Each item is allocated on its own, so its address stays the same when the vector grows: both
    // signal handlers below keep the plain pointer.
    items_.push_back(std::make_unique<Item>(Item{this, entry.id}));
    Item* item = items_.back().get();

    GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
    g_signal_connect(widget, "activate",
                     G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                       auto* it = static_cast<Item*>(p);
                       it->tray->menu_chosen(it->id);
                     }),
                     item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);

    // The same entry again for the menu on the bus. The host draws it and reports a choice through
    // the activated signal, which ends in menu_chosen() just as the GTK entry does.
    DbusmenuMenuitem* remote = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(remote, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    g_signal_connect(remote, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer p) {
                       auto* it = static_cast<Item*>(p);
                       it->tray->menu_chosen(it->id);
                     }),
                     item);
    dbusmenu_menuitem_child_append(menu_root_, remote);
    g_object_unref(remote);
  }
  gtk_widget_show_all(menu_);
}

void Tray::build_status_icon() {
  const Icon& icon = settings_.icon;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  // GTK's status icon is deprecated, and still the XEmbed tray icon GTK 3 has.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  status_icon_ = gtk_status_icon_new();
  // Hidden until it is known whether a watcher takes the item; otherwise both icons could show at
  // the start.
  gtk_status_icon_set_visible(status_icon_, FALSE);
  gtk_status_icon_set_from_pixbuf(status_icon_, pixbuf);
  gtk_status_icon_set_tooltip_text(status_icon_, settings_.tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);
  g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_icon_press), this);
  g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_icon_release), this);
}

void Tray::export_item(const std::string& identifier) {
  id_ = identifier;
  pixmap_ = argb_pixmaps(settings_.icon);

  // No root yet: its first layout report is then the one that follows the export.
  menu_server_ = dbusmenu_server_new(menu_path);
  g_signal_connect(menu_server_, DBUSMENU_SERVER_SIGNAL_LAYOUT_UPDATED, G_CALLBACK(on_menu_exported), this);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  static const GDBusInterfaceVTable vtable{on_item_method, on_item_property, nullptr, {}};
  // Registered before the name is requested, so a host that sees the name appear can already call
  // the item.
  item_registration_ =
      g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);

  // The protocol's name form; the counter tells the items of one process apart.
  static std::atomic<unsigned> items{0};
  // In process 1234 the first item asks for `org.kde.StatusNotifierItem-1234-1`, the next one for
  // the same name ending in `-2`.
  const std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items);
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // The bus answers 1 when the caller has become the name's primary owner. With another answer,
    // or no reply at all, the flag stays false and the path is used.
    name_owned_ = result == 1;
  }
  // Without the name, the path: the watcher then finds the item under our unique name.
  service_ = name_owned_ ? name : item_path;
  cancellable_ = g_cancellable_new();
}

Tray::~Tray() {
  if (cancellable_) {
    // A registration still under way ends as cancelled, and on_registered() then returns without
    // touching the tray.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_) g_bus_unwatch_name(watch_);
  if (bus_) {
    if (item_registration_) g_dbus_connection_unregister_object(bus_, item_registration_);
    // `service_` holds a bus name only when the name is owned; otherwise it is the path, and there
    // is nothing to release. No callback is passed, since the tray will not be there to hear the
    // answer.
    if (name_owned_)
      g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", service_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  if (menu_server_) {
    // Others may still hold the server, so dropping our reference alone would not surely end its
    // calls to `this`.
    g_signal_handlers_disconnect_by_data(menu_server_, this);
    g_object_unref(menu_server_);
  }
  if (menu_root_) g_object_unref(menu_root_);
  if (pixmap_) g_variant_unref(pixmap_);
  if (status_icon_) {
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_icon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(status_icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (bus_) g_object_unref(bus_);
}

// A registered item counts without asking whether a host draws it. The status icon counts only
// once a tray has embedded it, since being set visible does not put it on screen. While the
// watcher's first answer is awaited, the result is false.
bool Tray::reachable() const {
  if (registered_) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_visible(status_icon_) && gtk_status_icon_is_embedded(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::set_registered(bool registered) {
  // The status icon is the fallback, so its visibility is the opposite: true hides it, false shows
  // it.
  registered_ = registered;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status_icon_, !registered);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::register_item() {
  g_dbus_connection_call(bus_, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         on_registered, this);
}

void Tray::menu_chosen(const std::string& id) {
  if (settings_.on_menu) settings_.on_menu(app_, id);
}

void Tray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  tray->watcher_present_ = true;
  // At start, when the panel starts after us, and after it restarts: a new owner knows no items.
  tray->register_item();
}

// Also called soon after the watch starts when nobody owns the name, which is how the status icon
// comes to show on desktops without a watcher.
void Tray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  // Remembered for on_registered(): an acceptance that arrives after the watcher has gone must not
  // hide the status icon.
  tray->watcher_present_ = false;
  tray->set_registered(false);
}

void Tray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return;  // the tray is gone
  // `self` may be used only from here on: after a cancelled call it can point to a destroyed tray.
  auto* tray = static_cast<Tray*>(self);
  // A refusal leaves the status icon; the next watcher gets another try.
  tray->set_registered(reply && tray->watcher_present_);
}

void Tray::on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  // Copied, as the string belongs to the invocation, which the next call gives up. Answering
  // before the callback runs also spares the host from waiting for it.
  const std::string name = method;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The host's left click. The host draws the menu from dbusmenu itself; the secondary click and
  // scrolling mean nothing here.
  if (name == "Activate" && tray->settings_.on_icon)
    tray->settings_.on_icon(TrayIconEvent{TrayIconEvent::Kind::click, TrayIconEvent::Button::left,
                                          TrayIconEvent::State::up});
}

GVariant* Tray::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const std::string name = property;
  const std::string& tooltip = tray->settings_.tooltip;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->id_.c_str());
  if (name == "Title") return g_variant_new_string(tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // Returned with an extra reference, because GDBus drops one for each answer and the tray keeps
  // its own.
  if (name == "IconPixmap") return g_variant_ref(tray->pixmap_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(tray->settings_.menu_on_left_click);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

gboolean Tray::on_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  auto button = button_of(event);
  if (!button || !tray->settings_.on_icon) return TRUE;
  // GDK sends a double click as press, release, press, double press, release, so `on_icon` gets
  // down, up, down, double_click, up. A triple press matches neither branch.
  if (event->type == GDK_BUTTON_PRESS)
    tray->settings_.on_icon(TrayIconEvent{TrayIconEvent::Kind::click, *button, TrayIconEvent::State::down});
  else if (event->type == GDK_2BUTTON_PRESS)
    tray->settings_.on_icon(TrayIconEvent{TrayIconEvent::Kind::double_click, *button, TrayIconEvent::State::down});
  return TRUE;
}

gboolean Tray::on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  auto button = button_of(event);
  if (!button) return TRUE;
  // The menu opens on the right button's release, and on the left one's only when asked to.
  const bool menu = *button == TrayIconEvent::Button::right ||
                    (*button == TrayIconEvent::Button::left && tray->settings_.menu_on_left_click);
  if (menu) gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), reinterpret_cast<GdkEvent*>(event));
  // Runs for a release that opened the menu as well, so one right click both shows the menu and is
  // reported.
  if (tray->settings_.on_icon)
    tray->settings_.on_icon(TrayIconEvent{TrayIconEvent::Kind::click, *button, TrayIconEvent::State::up});
  return TRUE;
}

}  // namespace orvane::shell::gtk

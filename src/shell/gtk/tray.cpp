#include "shell/gtk/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

namespace orvane::shell::gtk {

namespace {

constexpr const char* icon_name = "orvane-voice-tray";

// The indicator takes an icon by name from a theme path, so the pixels go into a PNG in a private
// directory of the user's runtime directory.
Result<std::pair<std::string, std::string>> write_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return std::unexpected(std::string("the tray icon has no valid pixels"));
  std::string dir_template = std::string(g_get_user_runtime_dir()) + "/orvane-voice-XXXXXX";
  if (!g_mkdtemp_full(dir_template.data(), 0700))
    return std::unexpected("cannot create a directory for the tray icon: " + std::string(g_strerror(errno)));
  std::string file = dir_template + "/" + icon_name + ".png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = std::string("cannot write the tray icon: ") + error->message;
    g_error_free(error);
    g_rmdir(dir_template.c_str());
    return std::unexpected(text);
  }
  return std::pair{dir_template, file};
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(App& app, const std::string& identifier, TraySettings settings) {
  auto icon = write_icon(settings.icon);
  if (!icon) return std::unexpected(icon.error());
  std::unique_ptr<Tray> tray(new Tray(app, std::move(settings)));
  tray->icon_dir_ = icon->first;
  tray->icon_file_ = icon->second;

  tray->indicator_ = app_indicator_new_with_path(identifier.c_str(), icon_name,
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->icon_dir_.c_str());
  app_indicator_set_title(tray->indicator_, tray->settings_.tooltip.c_str());

  // Menu items in their order. Whether a left click opens the menu is the tray host's choice:
  // an AppIndicator cannot take the left click for itself.
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray->settings_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    tray->items_.push_back(std::make_unique<Item>(Item{tray.get(), item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), tray->items_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
  if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
}

void Tray::on_activate(GtkMenuItem*, gpointer p) {
  auto* item = static_cast<Item*>(p);
  if (item->tray->settings_.on_menu) item->tray->settings_.on_menu(item->tray->app_, item->id);
}

}  // namespace orvane::shell::gtk

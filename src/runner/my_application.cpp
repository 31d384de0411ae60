/*
 * Hosts the application in a GTK window. g_application_run() reaches
 * my_application_local_command_line(), which stores the arguments, registers the application and
 * activates it; activation then builds the window, the root view and the plugins. The stored
 * arguments are the one piece of state passed between these steps, so they have to be set before
 * activation.
 */
#include "my_application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>
#include <vector>

#include "core/main.h"
#include "generated_plugin_registrant.h"

struct _MyApplication {
  // GObject casts between the instance and its parent type, so the parent has to be the first
  // member.
  GtkApplication parent_instance;
  // The command line without the program name; NULL until it was handled.
  char** entry_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

constexpr const char* kTitle = "Orvane Quelt";
// The folder of the application's assets inside the bundle's "data" folder.
constexpr const char* kBundleAssetFolder = "quelt_assets";

// The icon next to the working directory (a developer's checkout) or under the
// bundle's data folder; both are resolved against the working directory.
gchar* choose_icon_path() {
  // g_autofree releases both strings on either return; the path returned is a new string that the
  // caller frees.
  g_autofree gchar* cwd = g_get_current_dir();
  g_autofree gchar* relative = g_build_filename("assets", "icons", "app_icon_linux.png", nullptr);
  if (g_file_test(relative, G_FILE_TEST_EXISTS)) {
    g_print("debug环境的路径");
    return g_build_filename(cwd, "assets", "icons", "app_icon_linux.png", nullptr);
  }
  g_print("rlease环境的路径");
  return g_build_filename(cwd, "data", kBundleAssetFolder, "assets", "icons", "app_icon_linux.png", nullptr);
}

void set_window_icon(GtkWindow* window) {
  gchar* icon_path = choose_icon_path();
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path, &error);
  // GdkPixbuf sets the error when it returns null, so the message is read in that branch alone. A
  // missing icon costs a warning and the window still opens.
  if (icon != nullptr) {
    gtk_window_set_icon(window, icon);
    // The window holds its own reference to the icon, so the one from loading is given up here.
    g_object_unref(icon);
    g_print("Icon successfully loaded from %s\n", icon_path);
  } else {
    g_warning("Failed to load icon from %s: %s", icon_path, error->message);
    g_error_free(error);
  }
  g_free(icon_path);
}

// GNOME Shell, and display servers other than X11, show the title in a
// header bar; other X11 window managers draw their own title bar.
void set_window_title(GtkWindow* window) {
  // Stays TRUE in a build without X11 support and on a display that is not X11.
  gboolean use_header_bar = TRUE;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    // g_strcmp0 accepts a null name, which then counts as another window manager.
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) use_header_bar = FALSE;
  }
#endif
  if (use_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, kTitle);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, kTitle);
  }
}

std::vector<std::string> to_vector(char** argv) {
  std::vector<std::string> out;
  // A null array gives an empty list, as when no arguments were stored.
  for (char** p = argv; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  return out;
}

}  // namespace

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  set_window_icon(window);
  // Comes before the window is shown, because GTK wants a custom title bar set before the window
  // is realized.
  set_window_title(window);
  gtk_window_set_default_size(window, 1280, 720);
  gtk_widget_show(GTK_WIDGET(window));

  std::shared_ptr<quelt::CoreProject> project = quelt::CoreProject::create();
  project->setEntryArguments(to_vector(self->entry_arguments));
  GtkWidget* view = quelt::rootViewNew(project);
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);

  // The registry belongs to the view, so the plugins can be registered only after the view exists.
  register_plugins(&quelt::rootViewGetPluginRegistry(view));

  gtk_widget_grab_focus(view);
  project.reset();
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // GObject zero-fills a new instance and g_strfreev accepts null, so this also works the first
  // time.
  g_strfreev(self->entry_arguments);
  // Skips the program name and copies the rest, because the array belongs to the caller: {"app",
  // "a.txt"} is stored as {"a.txt"}.
  self->entry_arguments = g_strdupv(*arguments + 1);

  GError* error = nullptr;
  // Registration emits startup, which has to come before activation.
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    g_error_free(error);
    *exit_status = 1;
    // TRUE tells GApplication that the command line is fully handled, so the run ends with the
    // status set above.
    return TRUE;
  }
  // Overriding local_command_line replaces the default handler, which would otherwise have
  // activated the application.
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose may run more than once; the pointer is set to null as it is freed, so a second run
  // does nothing.
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", "com.example.quelt_app",
                                     "flags", G_APPLICATION_NON_UNIQUE, nullptr));
}

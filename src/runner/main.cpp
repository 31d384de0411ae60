#include "core/main.h"
#include "my_application.h"

int main(int argc, char** argv) {
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  // Ends the application's workers and flushes its log before the process
  // goes, so quitting never ends in std::terminate.
  return quelt::shutdownCore(status);
}

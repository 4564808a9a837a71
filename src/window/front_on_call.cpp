/*
 * A main-loop watch on the listening descriptor takes the waiting calls until none is left, then
 * presents the window once for the whole batch.
 */
#include "window/front_on_call.h"

#include <glib-unix.h>

#include "platform/instance_call.h"

namespace tessarune {
namespace {

struct CallWatch {
  GtkWindow* window;
  OwnedFd listening;
};

gboolean on_call(gint fd, GIOCondition, gpointer data) {
  bool called = false;
  while (take_instance_call(fd)) called = true;
  if (called) gtk_window_present(static_cast<CallWatch*>(data)->window);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void present_window_on_calls(GtkWindow* window, OwnedFd listening) {
  // The number is read while `listening` still holds the descriptor; the next line moves it into
  // the watch.
  const int fd = listening.get();
  auto* watch = new CallWatch{GTK_WINDOW(g_object_ref(window)), std::move(listening)};
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_call, watch, +[](gpointer data) {
    auto* ended = static_cast<CallWatch*>(data);
    g_object_unref(ended->window);
    delete ended;
  });
}

}  // namespace tessarune

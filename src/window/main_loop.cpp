/*
 * The task is moved to the heap so that it outlives the caller; GLib runs it once, then calls
 * delete_task to free it.
 */
#include "window/main_loop.h"

#include <glib.h>

namespace tessarune {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_loop(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                             delete_task);
}

}  // namespace tessarune

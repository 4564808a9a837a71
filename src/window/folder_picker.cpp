/*
 * Shows the native folder dialog and hands its outcome to a callback. pick_folder returns once the
 * dialog is shown; the callback waits on the heap as signal data until on_response calls it.
 */
#include "window/folder_picker.h"

#include <string>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

using FolderDone = std::function<void(Result<JsonValue>)>;

Result<JsonValue> chosen_folder(GtkFileChooser* chooser) {
  gchar* filename = gtk_file_chooser_get_filename(chooser);
  if (filename == nullptr) return fail("The chosen folder is not on this computer");
  // Copied and freed before the UTF-8 check, so neither return below leaks GTK's buffer.
  std::string path(filename);
  g_free(filename);
  if (!is_valid_utf8(path)) return fail("The chosen folder's path is not valid UTF-8");
  return json_from_string(path);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<FolderDone*>(data);
  // Any response but accept, closing the dialog included, becomes JSON null and not an error.
  Result<JsonValue> answer =
      response == GTK_RESPONSE_ACCEPT ? chosen_folder(GTK_FILE_CHOOSER(dialog)) : Result<JsonValue>(JsonValue(nullptr));
  (*done)(std::move(answer));
  // The dialog owns the callback (freed with its signal handler).
  g_object_unref(dialog);
}

// GLib runs this when the signal handler's closure goes away, so pick_folder's allocation needs no
// delete in on_response.
void free_done(gpointer data, GClosure*) { delete static_cast<FolderDone*>(data); }

}  // namespace

void pick_folder(GtkWindow* parent, std::function<void(Result<JsonValue>)> done) {
  // This reference is kept past the end of the function: it holds the dialog alive until
  // on_response drops it.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Choose an Allowed Root", parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new FolderDone(std::move(done)), free_done,
                        GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tessarune

/*
 * Works out where the change history lives, creates the folder and reconciles it before the path
 * is handed out.
 */
#include "mutation/history_dir.h"

#include "mutation/change_history_files.h"
#include "mutation/history_reconcile.h"
#include "platform/data_dirs.h"
#include "platform/private_files.h"

namespace tessarune {

std::filesystem::path prepare_history_dir() {
  std::filesystem::path base = user_config_dir().value_or(std::filesystem::path(".config"));
  std::filesystem::path dir = base / kProductFolderName / kHistoryFolderName;
  (void)create_private_directories(dir);
  // Runs even when the creation above failed.
  reconcile_history(dir);
  return dir;
}

}  // namespace tessarune

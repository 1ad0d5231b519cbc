/*
 * Turns a table lookup into yes or no; a lookup that itself fails counts as yes for both
 * databases.
 */
#include "pkg/index_ready.h"

#include "store/query.h"

namespace vorlets {

bool IndexReady(const Paths& paths) {
  Result<bool> has_table = HasPackagesTable(paths.IndexPath());
  return !has_table || *has_table;
}

bool RegistryReady(const Paths& paths) {
  Result<bool> has_table = HasPackagesTable(paths.InstalledPath());
  return !has_table || *has_table;
}

}  // namespace vorlets

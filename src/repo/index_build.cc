#include "repo/index_build.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>

#include "archive/manifest.h"
#include "archive/manifest_read.h"
#include "archive/package_name.h"
#include "archive/sha256.h"
#include "base/quote.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utc_time.h"
#include "net/url.h"
#include "repo/archive_check.h"
#include "store/index_freshness.h"
#include "store/sqlite.h"

namespace vorlets {
namespace {

// Only realname is constrained: `add` always fills every other column, and
// hand-made rows (test fixtures among them) may hold what the client must
// cope with; `check` reports such rows.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS packages ("
    "realname TEXT NOT NULL PRIMARY KEY, "
    "name TEXT, "
    "version TEXT, "
    "description TEXT, "
    "dependencies TEXT, "
    "mirrors TEXT, "
    "serial INTEGER, "
    "hash TEXT, "
    "family TEXT)",
    "CREATE INDEX IF NOT EXISTS packages_name ON packages (name)",
    "CREATE INDEX IF NOT EXISTS packages_family ON packages (family, serial)",
};

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isOneField(const std::string& text) {
  std::vector<std::string> fields = SplitFields(text);
  return fields.size() == 1 && fields[0] == text;
}

std::unexpected<Error> sqlFail(const std::string& index, const Error& e) {
  return Fail(index + ": " + e.Message);
}

// "NAME.tmp-<pid>-<n>": a copy of the index NAME that a run with that PID
// was editing. The PID, or 0 for another name.
pid_t copyOwner(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) ||
      !entry.substr(name.size()).starts_with(".tmp-"))
    return 0;
  entry.remove_prefix(name.size() + 5);
  size_t dash = entry.find('-');
  if (dash == std::string_view::npos || !ParseUint64(entry.substr(dash + 1)))
    return 0;
  std::optional<uint64_t> pid = ParseUint64(entry.substr(0, dash));
  if (!pid || *pid == 0 || *pid > uint64_t{INT32_MAX}) return 0;
  return static_cast<pid_t>(*pid);
}

// Removes the copies of the index `name` in `dir` that runs killed while
// editing left behind. Only under the directory's lock: a run that is still
// editing holds the lock, so what is found then is stale; those of a PID that
// still lives are kept all the same.
void removeStaleCopies(int dir_fd, const std::string& name) {
  int fd = ::dup(dir_fd);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = readdir(d)) {
    pid_t pid = copyOwner(e->d_name, name);
    if (pid == 0 || pid == getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      (void)unlinkat(dirfd(d), e->d_name, 0);
    }
  }
  closedir(d);
}

// The repository row after a change: a generation above the previous one
// even within the same second, and the expiry `valid_until` when given,
// else the previous one.
Result<void> stampIndex(Database& db, const std::string& index,
                        const std::optional<int64_t>& valid_until) {
  Result<std::optional<IndexFreshness>> prev = ReadIndexFreshness(db);
  if (!prev) return Fail(index + ": " + prev.error().Message);
  IndexFreshness next;
  next.Generated = UtcNow();
  if (*prev && (*prev)->Generated >= next.Generated) {
    if ((*prev)->Generated == std::numeric_limits<int64_t>::max()) {
      return Fail(index + ": the repository table's generation can't grow");
    }
    next.Generated = (*prev)->Generated + 1;
  }
  next.ValidUntil = valid_until ? valid_until
                    : *prev     ? (*prev)->ValidUntil
                                : std::nullopt;
  if (auto r = WriteIndexFreshness(db, next); !r) {
    return sqlFail(index, r.error());
  }
  return {};
}

// Copies the index (when there is one) beside itself, lets `edit` change the
// copy, stamps it with a new generation (and `valid_until`, when given) and
// renames the copy over the index.
Result<void> editIndex(const std::string& index, bool must_exist,
                       const std::function<Result<void>(Database&)>& edit,
                       const std::optional<int64_t>& valid_until = {}) {
  // Edits of the indexes of one directory take turns: two runs that copied
  // the same index would otherwise each rename their copy over it, and the
  // first one's rows would be lost. The lock goes with the descriptor.
  size_t slash = index.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : index.substr(0, slash);
  UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.Valid()) return SysFail("open " + dir, errno);
  while (flock(dir_fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return SysFail("lock " + dir, errno);
  }
  removeStaleCopies(dir_fd.Get(), baseName(index));
  struct stat st {};
  bool exists = stat(index.c_str(), &st) == 0;
  if (!exists && (errno != ENOENT || must_exist)) {
    return SysFail("open " + index, errno);
  }
  const std::string prefix =
      SqlitePlainPath(index) + ".tmp-" + std::to_string(getpid()) + "-";
  Result<ReplacingFile> copy = ReplacingFile::Create(
      index, [&](int n) { return prefix + std::to_string(n); }, 0666, index);
  if (!copy) return std::unexpected(copy.error());
  if (exists) {
    UniqueFd in(open(index.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return SysFail("open " + index, errno);
    std::string buf(1 << 20, '\0');
    for (;;) {
      ssize_t n = read(in.Get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysFail("read " + index, errno);
      if (n == 0) break;
      Result<void> w =
          copy->Write(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (!w) return w;
    }
    if (chmod(copy->TempPath().c_str(), st.st_mode & 07777) != 0) {
      return SysFail("chmod " + copy->TempPath(), errno);
    }
  }
  {
    Database db(copy->TempPath());
    // The copy is thrown away on any failure, so it needs no journal.
    if (auto r = Exec(db, "PRAGMA journal_mode = OFF"); !r) {
      return sqlFail(index, r.error());
    }
    if (auto r = Exec(db, "BEGIN"); !r) return sqlFail(index, r.error());
    if (Result<void> r = edit(db); !r) return r;
    if (Result<void> r = stampIndex(db, index, valid_until); !r) return r;
    if (auto r = Exec(db, "COMMIT"); !r) return sqlFail(index, r.error());
  }
  return copy->Commit();
}

}  // namespace

std::string SqlitePlainPath(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

Result<IndexRow> IndexRowFor(const std::string& archive,
                             const std::vector<std::string>& mirror_bases,
                             const std::optional<std::string>& name) {
  IndexRow row;
  {
    UniqueFd fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return SysFail("open " + archive, errno);
    Result<std::string> hash = Sha256HexOfFile(fd.Get(), archive);
    if (!hash) return std::unexpected(hash.error());
    row.Hash = std::move(*hash);
  }
  Result<Manifest> m = ManifestReadXZ(archive);
  if (!m) return Fail(archive + ": " + m.error().Message);
  if (Result<void> r = ValidatePackageName(m->Name); !r) {
    return Fail(archive + ": " + r.error().Message);
  }
  if (m->Serial > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Fail(archive + ": serial " + std::to_string(m->Serial) +
                " is above 9223372036854775807, the largest an index holds");
  }
  if (m->Dependencies) {
    for (const std::string& dep : *m->Dependencies) {
      if (!isOneField(dep)) {
        return Fail(archive + ": dependency " + Quote(dep) +
                    " is empty or holds white space");
      }
      if (!row.Dependencies.empty()) row.Dependencies += ' ';
      row.Dependencies += dep;
    }
  }
  const std::string file = baseName(archive);
  for (std::string base : mirror_bases) {
    while (base.ends_with('/')) base.pop_back();
    std::string url = base + "/" + file;
    if (!isOneField(url)) {
      return Fail("mirror " + Quote(base) + ": holds white space");
    }
    Result<std::string> got = UrlFileName(url);
    if (!got) return Fail("mirror " + Quote(base) + ": " + got.error().Message);
    if (*got != file) {
      return Fail(archive + ": the file name " + Quote(file) +
                  " does not survive in a URL (" + Quote(url) + " names " +
                  Quote(*got) + ")");
    }
    if (!row.Mirrors.empty()) row.Mirrors += ' ';
    row.Mirrors += url;
  }
  if (Result<void> r = CheckArchiveWhole(archive); !r) {
    return std::unexpected(r.error());
  }
  row.Realname = m->Name;
  row.Name = name ? *name : m->Family;
  row.Version = m->Version;
  row.Description = m->Description;
  row.Serial = m->Serial;
  row.Family = m->Family;
  return row;
}

Result<void> AddIndexRows(const std::string& index,
                          const std::vector<IndexRow>& rows) {
  return editIndex(index, false, [&](Database& db) -> Result<void> {
    for (const char* sql : kSchema) {
      if (auto r = Exec(db, sql); !r) return sqlFail(index, r.error());
    }
    for (const IndexRow& row : rows) {
      if (auto r = Exec(db, "DELETE FROM packages WHERE realname = ?",
                        {row.Realname});
          !r) {
        return sqlFail(index, r.error());
      }
      auto r = Exec(
          db,
          "INSERT INTO packages (realname, name, version, "
          "description, dependencies, mirrors, serial, hash, family) "
          "VALUES (?, ?, ?, ?, NULLIF(?, ''), ?, ?, ?, ?)",
          {row.Realname, row.Name, row.Version, row.Description,
           row.Dependencies, row.Mirrors, row.Serial, row.Hash, row.Family});
      if (!r) return sqlFail(index, r.error());
    }
    return {};
  });
}

Result<void> RemoveIndexRows(const std::string& index,
                             const std::vector<std::string>& realnames) {
  return editIndex(index, true, [&](Database& db) -> Result<void> {
    for (const std::string& realname : realnames) {
      Result<bool> held = HasRealname(db, realname);
      if (!held) return Fail(index + ": " + held.error().Message);
      if (!*held) return Fail(Quote(realname) + ": not in " + index);
      if (auto r =
              Exec(db, "DELETE FROM packages WHERE realname = ?", {realname});
          !r) {
        return sqlFail(index, r.error());
      }
    }
    return {};
  });
}

Result<void> SetIndexExpiry(const std::string& index, int64_t valid_until) {
  return editIndex(
      index, true, [](Database&) -> Result<void> { return {}; }, valid_until);
}

}  // namespace vorlets

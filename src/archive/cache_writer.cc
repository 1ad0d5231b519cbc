#include "archive/cache_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/write_full.h"

namespace vorlets {
namespace {

// 0 when `name` in `dir` is the file open as `fd`, kOtherFile when it is
// another, else the errno of the look-up.
constexpr int kOtherFile = -1;
int lookAt(int dir, const std::string& name, int fd) {
  struct stat mine {
  }, named{};
  if (::fstat(fd, &mine) != 0) return errno;
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino
             ? 0
             : kOtherFile;
}

}  // namespace

Result<CacheWriter> CacheWriter::Create(const std::string& cache_dir,
                                        const std::string& file_name,
                                        PartialKind kind) {
  CacheWriter w;
  w.file_name_ = file_name;
  w.hidden_name_ = PartialName(file_name, kind);
  w.path_ = cache_dir + "/" + file_name;
  w.hidden_path_ = cache_dir + "/" + w.hidden_name_;
  const auto refused = [&](int err) { return SysFail("open " + w.path_, err); };

  // What the archive's own name can never take fails before anything is
  // written, as it would have if the bytes were written under that name.
  struct stat st {};
  if (::stat(w.path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return refused(EISDIR);
  if (file_name.size() > NAME_MAX) return refused(ENAMETOOLONG);
  // Only a name of one path element stays in the cache directory.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos) {
    return refused(EINVAL);
  }

  w.dir_ =
      UniqueFd(::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!w.dir_.Valid()) return refused(errno);
  // A leftover of a writer that was killed.
  (void)::unlinkat(w.dir_.Get(), w.hidden_name_.c_str(), 0);
  w.file_ = UniqueFd(::openat(
      w.dir_.Get(), w.hidden_name_.c_str(),
      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (!w.file_.Valid()) return refused(errno);
  w.hash_ = std::make_unique<Sha256Behind>();
  return w;
}

CacheWriter::~CacheWriter() {
  if (file_.Valid()) (void)Abandon();
}

Result<void> CacheWriter::Lock() { return LockPartial(file_.Get()); }

void CacheWriter::RecordLength(int64_t declared) {
  RecordDeclaredLength(file_.Get(), declared);
}

Result<void> CacheWriter::Write(std::string_view bytes) {
  if (digest_ || !file_.Valid()) return Fail("write " + path_ + ": ended");
  if (Result<void> r = WriteFull(file_.Get(), bytes, path_); !r) return r;
  hash_->Update(bytes);
  written_ += bytes.size();
  return {};
}

const std::string& CacheWriter::HexDigest() {
  if (!digest_) digest_ = hash_->HexDigest();
  return *digest_;
}

Result<void> CacheWriter::removeHidden() {
  // Only this writer's own file: a name that holds another is left alone.
  int look = lookAt(dir_.Get(), hidden_name_, file_.Get());
  if (look == kOtherFile || look == ENOENT) return {};
  if (look != 0) return SysFail("remove " + hidden_path_, look);
  if (::unlinkat(dir_.Get(), hidden_name_.c_str(), 0) != 0 && errno != ENOENT)
    return SysFail("remove " + hidden_path_, errno);
  return {};
}

Result<void> CacheWriter::Abandon() {
  if (!file_.Valid()) return {};
  Result<void> r = removeHidden();
  // Closing releases the lock: readers learn that no more is coming.
  (void)file_.Reset();
  (void)dir_.Reset();
  return r;
}

Result<void> CacheWriter::Commit(std::string_view expected_digest) {
  if (!file_.Valid()) return Fail(hidden_path_ + ": already ended");
  const std::string& digest = HexDigest();
  if (digest != expected_digest) {
    std::string why =
        "SHA-256 " + digest + " instead of " + std::string(expected_digest);
    if (Result<void> r = Abandon(); !r) return r;
    return Fail(why);
  }
  if (int look = lookAt(dir_.Get(), hidden_name_, file_.Get()); look != 0) {
    std::string why =
        look == kOtherFile
            ? hidden_path_ + ": replaced by another file"
            : SysFail("rename " + hidden_path_ + " " + path_, look)
                  .error()
                  .Message;
    (void)file_.Reset();
    (void)dir_.Reset();
    return Fail(why);
  }
  if (::renameat(dir_.Get(), hidden_name_.c_str(), dir_.Get(),
                 file_name_.c_str()) != 0) {
    std::string why =
        SysFail("rename " + hidden_path_ + " " + path_, errno).error().Message;
    (void)Abandon();
    return Fail(why);
  }
  // Done before the lock goes, so that whoever is served the file as it
  // grew learns that it ended whole.
  MarkPartialDone(file_.Get());
  (void)file_.Reset();
  (void)dir_.Reset();
  return {};
}

}  // namespace vorlets

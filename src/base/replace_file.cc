/*
 * Writes a new file beside its destination and moves it into place at the end. Create claims a
 * temporary name, Write fills the file and Commit renames it. A non-empty temp_ means the object
 * still owes a removal, which discard() carries out on destruction or before a move assignment.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/write_full.h"

namespace vorlets {

ReplacingFile::ReplacingFile(UniqueFd fd, std::string temp, std::string dest,
                             std::string label)
    : fd_(std::move(fd)),
      temp_(std::move(temp)),
      dest_(std::move(dest)),
      label_(std::move(label)) {
  if (label_.empty()) label_ = temp_;
}

Result<ReplacingFile> ReplacingFile::Create(
    std::string dest, const std::function<std::string(int)>& temp_name,
    mode_t mode, std::string label) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = temp_name(attempt);
    UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.Valid()) {
      return ReplacingFile(std::move(fd), std::move(temp), std::move(dest),
                           std::move(label));
    }
    // O_EXCL makes a taken name fail with EEXIST, the one error worth another name.
    if (errno != EEXIST || attempt >= 100) {
      return SysFail("open " + (label.empty() ? temp : label), errno);
    }
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temp_(std::exchange(other.temp_, {})),
      dest_(std::move(other.dest_)),
      label_(std::move(other.label_)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::move(other.fd_);
    temp_ = std::exchange(other.temp_, {});
    dest_ = std::move(other.dest_);
    label_ = std::move(other.label_);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  (void)fd_.Reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void> ReplacingFile::Write(std::string_view bytes) {
  return WriteFull(fd_.Get(), bytes, label_);
}

Result<void> ReplacingFile::Commit() {
  // The data reaches the disk before the rename, so a crash can't leave the destination name on
  // unwritten contents.
  if (::fsync(fd_.Get()) != 0) return SysFail("sync " + label_, errno);
  if (fd_.Reset() != 0) return SysFail("close " + label_, errno);
  if (::rename(temp_.c_str(), dest_.c_str()) != 0) {
    return SysFail("rename " + temp_ + " " + dest_, errno);
  }
  // The temporary name is no longer ours, so the destructor must not unlink it.
  temp_.clear();
  return {};
}

}  // namespace vorlets

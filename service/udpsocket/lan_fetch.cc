#include "udpsocket/lan_fetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "base/make_dirs.h"
#include "base/partial_download.h"
#include "net/http_client.h"

namespace vorlets {
namespace {

// How often the free space is looked at again while a file of no declared
// length arrives.
constexpr uint64_t kSpaceCheckEvery = uint64_t{8} << 20;

}  // namespace

bool RoomFor(const std::string& dir, uint64_t more) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return false;
  uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return free >= more && free - more >= total / 20;
}

void RemoveStaleFetches(const std::string& cache_dir) {
  constexpr std::string_view kSuffix = ".fetch";
  DIR* dir = ::opendir(cache_dir.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= kSuffix.size() + 1 || name.front() != '.' ||
        !name.ends_with(kSuffix)) {
      continue;
    }
    UniqueFd fd(::openat(::dirfd(dir), entry->d_name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (!ReadPartialState(fd.Get()).WriterAlive)
      (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

LanFetcher::~LanFetcher() { (void)Stop(5); }

size_t LanFetcher::Active() {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_.size();
}

bool LanFetcher::Busy(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_.contains(name);
}

bool LanFetcher::Stop(int seconds) {
  stopping_ = true;
  std::unique_lock<std::mutex> lock(mu_);
  return ended_.wait_for(lock, std::chrono::seconds(seconds),
                         [&] { return busy_.empty(); });
}

Result<void> LanFetcher::Start(FetchOrder order) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (busy_.size() >= kMaxFetches) return Fail("too many fetches");
    if (busy_.contains(order.Name)) return Fail("already fetching");
  }
  if (Result<void> r = MakeDirs(cache_dir_); !r) return r;
  // A leftover of an earlier life of the service goes first; no other writer
  // uses this hidden name.
  Result<CacheWriter> file =
      CacheWriter::Create(cache_dir_, order.Name, PartialKind::kFetch);
  if (!file) return std::unexpected(file.error());
  if (Result<void> r = file->Lock(); !r) return r;
  const std::string name = order.Name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    busy_.insert(name);
  }
  LogLine("udpsocket: fetching " + name + " for the LAN from " +
          (order.Urls.empty() ? std::string("nowhere") : order.Urls.front()));
  try {
    // A thread that can't be had takes the writer with it, which removes
    // the hidden file.
    std::thread(&LanFetcher::Run, this, std::move(order), std::move(*file))
        .detach();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(mu_);
    busy_.erase(name);
    ended_.notify_all();
    return Fail(std::string("no thread for the fetch: ") + e.what());
  }
  return {};
}

void LanFetcher::Run(FetchOrder order, CacheWriter file) {
  uint64_t got = 0, checked_at = 0;
  bool body = false, whole = false;
  std::string failure = "no mirror URL";
  for (const std::string& url : order.Urls) {
    if (stopping_) {
      failure = "the service is stopping";
      break;
    }
    bool refused = false;
    HttpHandler handler;
    handler.OnResponse = [&](const HttpResponseHead& head) {
      if (head.Status != 200) {
        failure = url + ": status " + std::to_string(head.Status);
        return false;
      }
      if (head.ContentLength >= 0 &&
          static_cast<uint64_t>(head.ContentLength) > order.MaxBytes) {
        failure = url + ": " + std::to_string(head.ContentLength) +
                  " bytes, more than the bound of " +
                  std::to_string(order.MaxBytes);
        refused = true;
        return false;
      }
      if (!RoomFor(cache_dir_, head.ContentLength >= 0
                                   ? static_cast<uint64_t>(head.ContentLength)
                                   : 0)) {
        failure = "not enough free space in " + cache_dir_;
        refused = true;
        return false;
      }
      file.RecordLength(head.ContentLength);
      body = true;
      return true;
    };
    handler.OnBody = [&](std::string_view chunk) -> Result<void> {
      if (stopping_) return Fail("the service is stopping");
      got += chunk.size();
      if (got > order.MaxBytes) {
        return Fail("more than the bound of " + std::to_string(order.MaxBytes) +
                    " bytes");
      }
      if (got - checked_at >= kSpaceCheckEvery) {
        checked_at = got;
        if (!RoomFor(cache_dir_, 0))
          return Fail("not enough free space in " + cache_dir_);
      }
      return file.Write(chunk);
    };
    Result<void> r =
        HttpGet(url, handler, HttpOptions{.ConnectTimeoutSeconds = 10});
    if (body) {
      // Bytes have gone out to requesters: no other URL can go on from
      // where this one broke off.
      if (r) {
        whole = true;
      } else {
        failure = url + ": " + r.error().Message;
      }
      break;
    }
    if (refused) break;
    if (!r) failure = r.error().Message;
  }
  if (whole) {
    if (Result<void> r = file.Commit(order.Hash); !r) {
      whole = false;
      failure = r.error().Message;
    }
  }
  if (!whole) {
    (void)file.Abandon();
    log_.Log("fetch of " + order.Name + " failed: " + failure);
  } else {
    LogLine("udpsocket: fetched " + order.Name + " for the LAN (" +
            std::to_string(got) + " bytes)");
  }
  std::lock_guard<std::mutex> lock(mu_);
  busy_.erase(order.Name);
  ended_.notify_all();
}

}  // namespace vorlets

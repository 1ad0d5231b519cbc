/*
 * Runs queued downloads on up to kMaxFetches threads and puts each finished file into the cache.
 * Start checks the order, creates and locks the hidden file and queues a job; Work takes jobs in
 * order and gives each to Run, which streams the body into the file, compares the digest and
 * commits or abandons it. The mutex guards the queue and the two sets of names, and is not held
 * during a transfer. The atomic stopping_ is never set back, so a fetcher that was stopped takes
 * no further orders.
 */
#include "udpsocket/lan_fetch.h"

#include <sys/statvfs.h>

#include <algorithm>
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

// On a file system of 1000 GiB with 60 GiB free, 10 GiB more leaves exactly a twentieth and
// passes, while 11 GiB fails. Testing free >= more first keeps the subtraction from wrapping.
bool RoomFor(const std::string& dir, uint64_t more) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return false;
  uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return free >= more && free - more >= total / 20;
}

// Starts no thread; Start does that on demand. The log and the three objects behind limits are
// held by reference and must outlive the fetcher.
LanFetcher::LanFetcher(std::string cache_dir, LogLimiter& log,
                       FetchLimits limits)
    : cache_dir_(std::move(cache_dir)), log_(log), limits_(limits) {}

LanFetcher::~LanFetcher() {
  // Set before mu_ is taken: a worker that found nothing to do under mu_ is then already waiting
  // when the notification comes, and can't miss it.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : workers_) t.join();
}

size_t LanFetcher::Active() {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_.size();
}

bool LanFetcher::Busy(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_.contains(name);
}

Result<void> LanFetcher::Stop(int seconds) {
  stopping_ = true;
  std::unique_lock<std::mutex> lock(mu_);
  // Only the queued names leave busy_ here; a running transfer keeps its name until Work removes
  // it.
  for (Job& job : queue_) busy_.erase(job.Order.Name);
  queue_.clear();
  queued_.notify_all();
  bool ended = ended_.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return workers_alive_ == 0; });
  // After a timeout the threads are left unjoined, so the destructor still has to wait for them.
  if (!ended) {
    std::string names;
    for (const std::string& name : running_) {
      names += (names.empty() ? "" : ", ") + name;
    }
    return Fail("still fetching after " + std::to_string(seconds) +
                " s: " + names);
  }
  lock.unlock();
  // No thread can be added meanwhile, since Start gives up under mu_ once stopping_ is set.
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  return {};
}

Result<void> LanFetcher::Start(FetchOrder order) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return Fail("the service is stopping");
    if (busy_.size() >= kMaxQueued) return Fail("too many fetches");
    if (busy_.contains(order.Name)) return Fail("already fetching");
    // Each accepted call adds a thread until kMaxFetches exist, even if an earlier one is idle.
    if (workers_.size() < kMaxFetches) {
      try {
        workers_.emplace_back(&LanFetcher::Work, this);
        // Reached only when the thread did start. The new worker can't count itself out first,
        // because it needs mu_ to do so.
        ++workers_alive_;
      } catch (const std::system_error& e) {
        // With one worker already there the order is still accepted and waits for it; only a
        // fetcher with no thread at all refuses.
        if (workers_.empty()) {
          return Fail(std::string("no thread for the fetch: ") + e.what());
        }
      }
    }
  }
  if (Result<void> r = MakeDirs(cache_dir_); !r) return r;
  // A leftover of an earlier life of the service goes first; no other
  // writer uses this hidden name.
  Result<CacheWriter> file =
      CacheWriter::Create(cache_dir_, order.Name, PartialKind::kFetch);
  if (!file) return std::unexpected(file.error());
  // Locking and marking come before the job is queued, so a worker never writes to a file that
  // lacks either. The disk work is done without mu_, and Active and Busy don't wait for it.
  if (Result<void> r = file->Lock(); !r) return r;
  MarkFetchedForLan(file->HiddenPath());
  const std::string name = order.Name;
  std::lock_guard<std::mutex> lock(mu_);
  busy_.insert(name);
  queue_.push_back(
      Job{std::move(order), std::make_unique<CacheWriter>(std::move(*file))});
  queued_.notify_one();
  return {};
}

void LanFetcher::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping wins over a queue that still has jobs.
      if (stopping_) break;
      job = std::move(queue_.front());
      queue_.pop_front();
      running_.insert(job.Order.Name);
    }
    Run(job);
    std::lock_guard<std::mutex> lock(mu_);
    running_.erase(job.Order.Name);
    busy_.erase(job.Order.Name);
    ended_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mu_);
  --workers_alive_;
  ended_.notify_all();
}

void LanFetcher::Run(Job& job) {
  const FetchOrder& order = job.Order;
  CacheWriter& file = *job.File;
  LogLine("udpsocket: fetching " + order.Name + " for the LAN from " +
          (order.Urls.empty() ? std::string("nowhere") : order.Urls.front()));
  uint64_t got = 0, checked_at = 0;
  // Where a body of no declared length is cut off.
  uint64_t cut_at = order.MaxBytes;
  bool declared = false;
  bool body = false, whole = false;
  // A refusal of this service's own (its limits, its stop) says nothing of
  // the file: it is not remembered as failed.
  bool own_refusal = false;
  std::string failure = "no mirror URL";
  for (const std::string& url : order.Urls) {
    if (stopping_) {
      failure = "the service is stopping";
      own_refusal = true;
      break;
    }
    bool refused = false;
    HttpHandler handler;
    handler.OnResponse = [&](const HttpResponseHead& head) {
      // Another status leaves refused unset, so the loop goes on to the next URL.
      if (head.Status != 200) {
        failure = url + ": status " + std::to_string(head.Status);
        return false;
      }
      auto refuse = [&](std::string why, bool own) {
        failure = std::move(why);
        refused = true;
        own_refusal = own;
        return false;
      };
      // A negative ContentLength means that no length was declared.
      if (head.ContentLength >= 0 &&
          static_cast<uint64_t>(head.ContentLength) > order.MaxBytes) {
        return refuse(url + ": " + std::to_string(head.ContentLength) +
                          " bytes, more than the bound of " +
                          std::to_string(order.MaxBytes),
                      false);
      }
      uint64_t length = head.ContentLength >= 0
                            ? static_cast<uint64_t>(head.ContentLength)
                            : 0;
      if (!RoomFor(cache_dir_, length)) {
        return refuse("not enough free space in " + cache_dir_, true);
      }
      // Without a declared length this asks for 0 bytes, which still needs one byte free under the
      // quota.
      if (!limits_.Quota.MakeRoom(length, order.CacheBytes, order.Name,
                                  /*reserve=*/true)) {
        return refuse(
            "no room left under the quota of files fetched for "
            "the LAN",
            true);
      }
      BudgetClock::time_point now = BudgetClock::now();
      if (head.ContentLength >= 0) {
        // The whole length is charged to the hour at once and is not given back if the transfer
        // breaks off. The quota was reserved just before, so a refusal here has to release it.
        if (!limits_.Budget.Take(length, order.PerHourBytes, now)) {
          limits_.Quota.Release(order.Name);
          return refuse("the hour's budget of fetching for the LAN is spent",
                        true);
        }
        declared = true;
      } else {
        // With a bound of 100 and 30 left in the hour, the body is cut once more than 30 bytes
        // have come.
        cut_at = std::min(cut_at, limits_.Budget.Left(order.PerHourBytes, now));
      }
      file.RecordLength(head.ContentLength);
      body = true;
      return true;
    };
    handler.OnBody = [&](std::string_view chunk) -> Result<void> {
      if (stopping_) return Fail("the service is stopping");
      got += chunk.size();
      if (!declared) {
        // Charged before the test below, so the chunk that goes past the bound counts too. A
        // declared body is not charged here, as Take has already counted it.
        limits_.Budget.Spend(chunk.size(), BudgetClock::now());
        if (got > cut_at) {
          return Fail("more than the bound of " + std::to_string(cut_at) +
                      " bytes");
        }
      } else if (got > order.MaxBytes) {
        return Fail("more than the bound of " + std::to_string(order.MaxBytes) +
                    " bytes");
      }
      // Measured from the last check, since chunk sizes vary: chunks of 5 MiB lead to checks at 10
      // and 20 MiB.
      if (got - checked_at >= kSpaceCheckEvery) {
        checked_at = got;
        if (!RoomFor(cache_dir_, 0))
          return Fail("not enough free space in " + cache_dir_);
        if (!declared &&
            !limits_.Quota.MakeRoom(got, order.CacheBytes, order.Name, true)) {
          return Fail(
              "no room left under the quota of files fetched for "
              "the LAN");
        }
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
        if (stopping_) own_refusal = true;
      }
      break;
    }
    // A refusal ends the fetch without trying the remaining URLs.
    if (refused) break;
    if (!r) failure = r.error().Message;
  }
  if (whole) {
    const std::string digest = file.HexDigest();
    if (digest != order.Hash) {
      whole = false;
      failure = "SHA-256 " + digest + " instead of the index's " + order.Hash;
    } else if (Result<void> r = file.Commit(order.Hash); !r) {
      whole = false;
      own_refusal = true;
      failure = r.error().Message;
    }
  }
  // Runs on every path out of the loop; for a name with no reservation it does nothing.
  limits_.Quota.Release(order.Name);
  if (!whole) {
    (void)file.Abandon();
    if (!own_refusal) {
      // An order with no URLs ends here as well, with the failure text set before the loop.
      limits_.Failed.Failed(order.Name, order.Hash, order.Generation);
    }
    log_.Log("fetch of " + order.Name + " failed: " + failure);
  } else {
    LogLine("udpsocket: fetched " + order.Name + " for the LAN (" +
            std::to_string(got) + " bytes)");
  }
  // Dropped before Work takes the name out of busy_, so that a new Start for the same name can't
  // meet this job's hidden file.
  job.File.reset();
}

}  // namespace vorlets

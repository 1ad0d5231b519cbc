/*
 * Settles by lowest address which service fetches a file, moving its name through three maps:
 * heard_ for early claims, open_ while the window runs, cooling_ after a loss. OnQuery opens an
 * election, OnClaim and OnHeld record what speaks against winning it, and Decide closes it. No
 * timer runs here, so the caller must call Decide once the time from NextDecision has come.
 */
#include "udpsocket/election.h"

#include <algorithm>

namespace vorlets {

void Elections::Forget(ElectionClock::time_point now) {
  // A claim heard exactly 600 ms ago still counts; an older one is dropped.
  std::erase_if(heard_, [&](const auto& e) {
    return now - e.second.At > 2 * kClaimWindow;
  });
  std::erase_if(cooling_, [&](const auto& e) { return now >= e.second; });
}

// A won name goes into neither map, so this turns false as soon as Decide has returned it.
bool Elections::Pending(const std::string& name,
                        ElectionClock::time_point now) {
  Forget(now);
  return open_.contains(name) || cooling_.contains(name);
}

bool Elections::OnQuery(const std::string& name, uint32_t own,
                        const UdpAddress& from, ElectionClock::time_point now) {
  Forget(now);
  auto it = open_.find(name);
  if (it != open_.end()) {
    std::vector<UdpAddress>& waiting = it->second.Waiting;
    bool known = std::any_of(waiting.begin(), waiting.end(), [&](auto& w) {
      return w.IP == from.IP && w.Port == from.Port;
    });
    if (!known && waiting.size() < kMaxWaiting) waiting.push_back(from);
    return false;
  }
  if (cooling_.contains(name) || open_.size() >= kMaxElections) return false;
  Election e;
  e.Seq = next_seq_++;
  e.Ends = now + kClaimWindow;
  e.Own = own;
  // A claim can arrive before the query it belongs to; carried over, it still counts against this
  // service.
  if (auto h = heard_.find(name); h != heard_.end()) {
    e.LowestOther = h->second.Lowest;
    heard_.erase(h);
  }
  e.Waiting.push_back(from);
  open_.emplace(name, std::move(e));
  return true;
}

void Elections::OnClaim(const std::string& name, uint32_t address,
                        ElectionClock::time_point now) {
  Forget(now);
  auto it = open_.find(name);
  if (it != open_.end()) {
    Election& e = it->second;
    e.LowestOther = std::min(e.LowestOther.value_or(address), address);
    return;
  }
  // A full map turns away new names only; a known one is still updated.
  if (heard_.size() >= kMaxElections && !heard_.contains(name)) return;
  auto h = heard_.find(name);
  if (h == heard_.end()) {
    heard_.emplace(name, Claim{address, now});
  } else {
    h->second.Lowest = std::min(h->second.Lowest, address);
    h->second.At = now;
  }
}

void Elections::OnHeld(const std::string& name) {
  auto it = open_.find(name);
  if (it != open_.end()) it->second.Held = true;
}

std::vector<Elections::Won> Elections::Decide(ElectionClock::time_point now) {
  std::vector<std::pair<uint64_t, Won>> won;
  for (auto it = open_.begin(); it != open_.end();) {
    Election& e = it->second;
    if (now < e.Ends) {
      ++it;
      continue;
    }
    if (!e.Held && (!e.LowestOther || e.Own < *e.LowestOther)) {
      won.emplace_back(e.Seq, Won{it->first, std::move(e.Waiting)});
    } else {
      cooling_[it->first] = now + kCooldown;
    }
    it = open_.erase(it);
  }
  // open_ is walked in name order; sorting by Seq restores the order of arrival.
  std::sort(won.begin(), won.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Won> ordered;
  ordered.reserve(won.size());
  for (auto& [seq, w] : won) ordered.push_back(std::move(w));
  return ordered;
}

std::optional<ElectionClock::time_point> Elections::NextDecision() const {
  std::optional<ElectionClock::time_point> next;
  for (const auto& [name, e] : open_) {
    if (!next || e.Ends < *next) next = e.Ends;
  }
  return next;
}

}  // namespace vorlets

// Asking the machines of the local network for an archive: a "Q:<file>"
// broadcast to UDP 1333 on every IPv4 network, answered by the sharing
// service of each machine that holds the file with "H:<file>:<port>".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorlets {

struct Peer {
  std::string IP;  // the answer's source address, dotted quad for IPv4
  int64_t Port = 0;
};

inline constexpr uint16_t kDiscoveryPort = 1333;

// Byte i of the result is address[i] | ~mask[i].
std::array<uint8_t, 4> broadcastAddr(const std::array<uint8_t, 4>& address,
                                     const std::array<uint8_t, 4>& mask);

// The HTTP port an answer datagram announces for `file_name`: the text must
// begin with "H:" + file_name and its third ":"-separated field must be a
// decimal integer (optional sign) that fits 64 bits. nullopt otherwise.
std::optional<int64_t> ParseAnswer(std::string_view text,
                                   std::string_view file_name);

// Broadcasts "Q:<file name>" to UDP 1333 on every IPv4 network of every
// interface that is up and not loopback, then collects "H:<file>:<port>"
// answers for 2 seconds after the last send, printing "<addr:port> have the
// package" for each of the first kMaxAnswersPerName and logging how many
// more were ignored (IgnoredAnswersLine) once the window has closed. Peers
// come in order of arrival. When no socket can be
// opened, the failure "error starting udp socket:" + its reason ends the run
// (Ending::kPanic).
Result<std::vector<Peer>> AskLAN(const std::string& file_name);

// One answer as it was heard: the peer and the datagram's source address as
// "<addr>:<port>", the text of its "have the package" line.
struct LanAnswer {
  Peer From;
  std::string Heard;
};

// At most this many answers are kept for one asked name in a window: the
// first ones, in order of arrival. Any host of the LAN can answer as often
// as it likes, and no run tries more peers than this for one archive.
inline constexpr size_t kMaxAnswersPerName = 64;

// What asking for one file name gave, kept for the moment the road reaches
// that file: the messages of the sends that failed, the answers in order of
// arrival (at most kMaxAnswersPerName), and how many more were ignored.
struct LanFindings {
  std::string Name;  // the file name asked for
  std::vector<std::string> SendFailures;
  std::vector<LanAnswer> Answers;
  size_t Ignored = 0;
};

// The log line for the answers to `file_name` that were ignored: "ignored N
// more answers for FILE (at most 64 are kept)".
std::string IgnoredAnswersLine(const std::string& file_name, size_t ignored);

// AskLAN for `file_names[0]`, asking at once for every other name too: the
// query of each name goes to every broadcast address from one socket, then
// the answers are collected for 2 seconds after the last send, each kept
// for the asked name it answers (of the names it matches, the longest: the
// answer to "Q:a.tar.xz.tar.xz" matches "a.tar.xz" too). Those of the first
// name are printed (and its send failures logged) as they happen, as AskLAN
// does, and its peers are returned; the findings of every name, the first one's
// too, go to `kept` (for a later turn that asks again), the others' without a
// word. The socket is closed when this returns. When no socket can be opened,
// the failure of AskLAN ends the run.
Result<std::vector<Peer>> AskLANAhead(
    const std::vector<std::string>& file_names,
    std::map<std::string, LanFindings>& kept);

// Logs and prints kept findings as AskLAN would have at the moment they were
// made (the line for ignored answers last), and returns their peers.
std::vector<Peer> ReplayLAN(const LanFindings& findings);

}  // namespace vorlets

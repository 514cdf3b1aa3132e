// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>

#include <glib.h>
#include <glib/gi18n.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Tells engines apart by address, port and, on this machine, the user id that owns the UDP socket
// there. IdentifyEngine asks IsLocalAddress first and only then has SocketOwner search these two
// kernel tables, so an engine elsewhere keeps kNotLocal. SameEngine compares two such results, and
// EngineDescription turns one into text for the user. Owners are not cached: each search reads the
// tables anew.
constexpr const char *kTables[] = {"/proc/net/udp", "/proc/net/udp6"};

// The kernel prints an address as the 32-bit words it holds, each in hex
// as the processor reads it: compared as such words, the bytes need no
// reordering.
std::vector<uint32_t> words_of(const std::string &hex) {
  std::vector<uint32_t> words;
  // An address that is not made of whole words gives an empty list, which equals no address and is
  // no wildcard for all_zero either, so its row is passed over.
  if (hex.size() % 8 != 0) return words;
  for (size_t i = 0; i < hex.size(); i += 8) words.push_back(uint32_t(strtoul(hex.substr(i, 8).c_str(), nullptr, 16)));
  return words;
}

std::vector<uint32_t> words_of(const void *address, size_t size) {
  std::vector<uint32_t> words(size / 4);
  memcpy(words.data(), address, size);
  return words;
}

bool all_zero(const std::vector<uint32_t> &words) {
  for (uint32_t w : words)
    if (w != 0) return false;
  return !words.empty();
}

}  // namespace

bool SameEngine(const EngineIdentity &a, const EngineIdentity &b) {
  // Two kNotLocal owners are equal, so engines elsewhere match by address and port alone. Two
  // kUnclear owners would be equal as well, hence the last test.
  return !a.host.empty() && a.host == b.host && a.port == b.port && a.owner == b.owner &&
         a.owner != EngineIdentity::kUnclear;
}

bool IsLocalAddress(const std::string &host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  const uint32_t value = ntohl(a.s_addr);
  if (value == INADDR_ANY || (value >> 24) == 127) return true;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs *i = list; i && !found; i = i->ifa_next)
    found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
  freeifaddrs(list);
  return found;
}

long SocketOwner(const std::string &host, int port) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return EngineIdentity::kNoSocket;
  in6_addr mapped{};
  mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
  memcpy(&mapped.s6_addr[12], &v4, 4);
  const std::vector<uint32_t> exact4 = words_of(&v4, sizeof v4);
  const std::vector<uint32_t> exact6 = words_of(&mapped, sizeof mapped);

  long exact = EngineIdentity::kNoSocket, wildcard = EngineIdentity::kNoSocket;
  auto note = [](long &found, long uid) {
    // The first uid is taken and equal ones keep it; a different one gives kUnclear, which stays.
    // Rows of 1000, 1000, 1001, 1000 end as kUnclear.
    found = found == EngineIdentity::kNoSocket || found == uid ? uid : EngineIdentity::kUnclear;
  };
  for (const char *table : kTables) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      long uid = -1;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
      const size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      // The port is in hex after the colon: 86DA is 34522.
      if (strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      const std::vector<uint32_t> address = words_of(local.substr(0, colon));
      if (address == exact4 || address == exact6)
        note(exact, uid);
      else if (all_zero(address))
        note(wildcard, uid);
    }
  }
  // An exact match wins even when it is kUnclear.
  return exact != EngineIdentity::kNoSocket ? exact : wildcard;
}

EngineIdentity IdentifyEngine(const std::string &host, int port) {
  EngineIdentity e{host, port, EngineIdentity::kNotLocal};
  if (!host.empty() && IsLocalAddress(host)) e.owner = SocketOwner(host, port);
  return e;
}

std::string EngineDescription(const EngineIdentity &engine) {
  std::string user;
  if (engine.owner >= 0) {
    passwd entry{}, *found = nullptr;
    char room[4096];
    // A uid without a user entry is shown as its number.
    if (getpwuid_r(uid_t(engine.owner), &entry, room, sizeof room, &found) == 0 && found)
      user = found->pw_name;
    else
      user = std::to_string(engine.owner);
  }
  gchar *text = user.empty() ? g_strdup_printf("%s:%d", engine.host.c_str(), engine.port)
                             // TRANSLATORS: an engine's address, port and the user who runs it.
                             : g_strdup_printf(dgettext("ziruza", "%s:%d, run by %s"), engine.host.c_str(),
                                               engine.port, user.c_str());
  std::string result(text);
  g_free(text);
  return result;
}

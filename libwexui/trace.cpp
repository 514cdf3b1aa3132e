// Trace lines.  Datagrams that carry a secret are printed with that field
// masked.  The field is found by where it stands in the raw datagram, not by
// the decoder's reading, which collapses empty fields: so no reading of a
// datagram ever shows the secret in the clear.  In a request the secret is
// the last field, and everything from its start is masked: a text holding
// the escape byte goes out as ';' and so splits into further fields.
#include "trace.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "text.h"

namespace {

struct secret_field {
  std::string_view opcode;
  int field;  // raw position after the opcode, from 1
  bool in, out;  // which direction carries it
};

constexpr secret_field secret_fields[] = {
    {"WEX_CLIENT_LOGIN", 2, true, true},
    {"WEX_CLIENT_NOT_LOGGED_IN", 2, true, true},
    // Inbound VECTOR carries the creation flag there, not a password.
    {"WEX_CLIENT_VECTOR", 2, false, true},
    {"WEX_CLIENT_CREATE_VECTOR", 3, false, true},
};

constexpr std::string_view mask = "********";

// Returns the datagram with its secret field masked, or an empty string when
// it has none.
std::string masked(const char *text, trace_direction dir) {
  std::string_view rest(text);
  size_t lead = rest.find_first_not_of(';');
  if (lead == std::string_view::npos) return {};
  rest.remove_prefix(lead);
  std::string_view opcode = rest.substr(0, rest.find(';'));

  for (const secret_field &s : secret_fields) {
    if (!(dir == inbound ? s.in : s.out) || !ascii_iequal(opcode, s.opcode)) continue;
    std::string_view all(text);
    size_t sep = lead + opcode.size();  // the ';' that ends the opcode
    for (int i = 1; i < s.field && sep < all.size(); ++i) sep = all.find(';', sep + 1);
    if (sep >= all.size() || sep + 1 == all.size()) return {};  // no such field
    size_t pos = sep + 1;
    size_t end;
    if (dir == outbound)
      end = all.back() == ';' ? all.size() - 1 : all.size();
    else if ((end = all.find(';', pos)) == std::string_view::npos)
      end = all.size();
    std::string out(all.substr(0, pos));
    out += mask;
    out += all.substr(end);
    return out;
  }
  return {};
}

}  // namespace

void trace_datagram(const char *prefix, const char *where, const char *text, trace_direction dir) {
  std::string hidden = masked(text, dir);
  const char *shown = hidden.empty() ? text : hidden.c_str();
  if (where)
    printf("%s%s):%s\n", prefix, where, shown);
  else
    printf("%s%s\n", prefix, shown);
  fflush(stdout);
}

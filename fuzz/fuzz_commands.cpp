// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the request builder: every command with fuzzed texts and numbers,
// sent by the library logged in to a recording engine on loopback.
//
// Input: byte 0 picks the command, byte 1 says how often each text is
// repeated (so that requests outgrow the largest datagram) and which texts
// are null, bytes 2 to 9 are two numbers, and the rest are the texts,
// separated by NUL bytes.  Each request must be exactly the opcode and the
// fields, each text escaped once, each followed by ';', cut at 16383 bytes;
// the caller's texts must be as they were.  Any breach aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "recording_link.h"

namespace {

RecordingLink engine;

struct inputs {
  const char *text[3];
  int32_t number[2];
  const char *voice;
  int voice_len;
};

// One field of the request the harness expects.
struct expected_field {
  enum { text, number, fixed } kind;
  int index;          // of the text or the number
  const char *value;  // of a fixed field
};

struct command {
  const char *opcode;  // null: the bytes go out alone
  std::vector<expected_field> fields;
  void (*call)(const inputs &);
};

const expected_field T0{expected_field::text, 0, nullptr};
const expected_field T1{expected_field::text, 1, nullptr};
const expected_field T2{expected_field::text, 2, nullptr};
const expected_field N0{expected_field::number, 0, nullptr};
const expected_field N1{expected_field::number, 1, nullptr};

const command commands[] = {
    {"WEX_CLIENT_ADD_CONTACT", {T0}, [](const inputs &i) { AddContact(i.text[0]); }},
    {"WEX_CLIENT_APP_SPECIFIC", {T0}, [](const inputs &i) { AppSpecific(i.text[0]); }},
    {"WEX_CLIENT_ARENA_BAN", {T0}, [](const inputs &i) { ArenaBan(i.text[0]); }},
    {"WEX_CLIENT_ARENA_BREAK_STREAM", {T0}, [](const inputs &i) { ArenaBreakStream(i.text[0]); }},
    {"WEX_CLIENT_ARENA_KICK", {T0}, [](const inputs &i) { ArenaKick(i.text[0]); }},
    {"WEX_CLIENT_ARENA_PM", {T0, T1}, [](const inputs &i) { ArenaPM(i.text[0], i.text[1]); }},
    {"WEX_CLIENT_ARENA_STATUS", {N0, N1},
     [](const inputs &i) { ArenaStatus(static_cast<unsigned>(i.number[0]), static_cast<unsigned>(i.number[1])); }},
    {"WEX_CLIENT_AVATAR", {T0}, [](const inputs &i) { Avatar(i.text[0]); }},
    {"WEX_CLIENT_CHAT", {T0}, [](const inputs &i) { Chat(i.text[0]); }},
    {"WEX_CLIENT_CHATMODE", {T0}, [](const inputs &i) { Chatmode(i.text[0]); }},
    {"WEX_CLIENT_CREATE_VECTOR", {N0, T1, T0},
     [](const inputs &i) { CreateVector(i.text[0], i.number[0], i.text[1]); }},
    {"WEX_CLIENT_GET_METRICS", {}, [](const inputs &) { GetMetrics(); }},
    {"WEX_CLIENT_GET_PROFILE", {T0}, [](const inputs &i) { GetProfile(i.text[0]); }},
    {"WEX_CLIENT_GET_VECTORS", {T0}, [](const inputs &i) { GetVectors(i.text[0]); }},
    {"WEX_CLIENT_GETSTATE", {}, [](const inputs &) { GetState(); }},
    {"WEX_CLIENT_INVITE", {T0, T1, T2}, [](const inputs &i) { Invite(i.text[0], i.text[1], i.text[2]); }},
    {"WEX_CLIENT_LOGIN", {T0, T1}, [](const inputs &i) { Login(i.text[0], i.text[1]); }},
    {"WEX_CLIENT_PM", {T0, T1}, [](const inputs &i) { SendPrivateMsg(i.text[0], i.text[1]); }},
    {"WEX_CLIENT_REMOVE_CONTACT", {T0}, [](const inputs &i) { RemoveContact(i.text[0]); }},
    {"WEX_CLIENT_SPECIFIC_COUNT", {T0}, [](const inputs &i) { SpecificCount(i.text[0]); }},
    {"WEX_CLIENT_TAKEOVER", {}, [](const inputs &) { Takeover(); }},
    {"WEX_CLIENT_VECTOR", {T0, T1}, [](const inputs &i) { Vector(i.text[0], i.text[1]); }},
    {"WEX_CLIENT_SPEEX", {T0, {expected_field::fixed, 0, "OFF"}}, [](const inputs &i) { SpeexOff(i.text[0]); }},
    {"WEX_CLIENT_SPEEX", {T0, {expected_field::fixed, 0, "ON"}}, [](const inputs &i) { SpeexOn(i.text[0]); }},
    {nullptr, {}, [](const inputs &i) { Speex(i.text[0], i.voice, i.voice_len); }},
};
constexpr size_t command_count = sizeof commands / sizeof commands[0];

std::string escaped(const char *text) {
  std::string out(text ? text : "");
  for (char &c : out) c = c == ';' ? '\x02' : c == '\x02' ? ';' : c;
  return out;
}

std::string expected_request(const command &c, const inputs &i) {
  std::string out = std::string(c.opcode) + ";";
  for (const expected_field &f : c.fields) {
    switch (f.kind) {
      case expected_field::text: out += escaped(i.text[f.index]); break;
      case expected_field::number: out += std::to_string(i.number[f.index]); break;
      case expected_field::fixed: out += f.value; break;
    }
    out += ";";
  }
  return out.substr(0, max_datagram);
}

[[noreturn]] void fail(const char *opcode, const char *what) {
  fprintf(stderr, "fuzz_commands: %s: %s\n", opcode ? opcode : "voice", what);
  abort();
}

void check_sent(const char *opcode, const std::vector<std::string> &sent, const std::vector<std::string> &expected) {
  for (const std::string &d : sent)
    if (d.size() > static_cast<size_t>(max_datagram)) fail(opcode, "a datagram over 16383 bytes");
  if (sent != expected) {
    fprintf(stderr, "sent %zu datagrams, expected %zu\n", sent.size(), expected.size());
    for (size_t n = 0; n < sent.size() && n < expected.size(); ++n)
      if (sent[n] != expected[n])
        fprintf(stderr, "datagram %zu: %zu bytes, expected %zu\n", n, sent[n].size(), expected[n].size());
    fail(opcode, "not the request expected");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quiet_stdout();
  engine.log_in();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10) return 0;
  const size_t pick = data[0] % (command_count + 1);
  const int repeats = 1 + (data[1] & 3);
  int32_t numbers[2];
  memcpy(numbers, data + 2, sizeof numbers);

  // The texts, each repeated, with its NUL.
  std::vector<std::string> texts(3);
  const char *at = reinterpret_cast<const char *>(data + 10);
  const char *end = reinterpret_cast<const char *>(data + size);
  for (std::string &t : texts) {
    const char *stop = static_cast<const char *>(memchr(at, '\0', static_cast<size_t>(end - at)));
    if (!stop) stop = end;
    std::string piece(at, stop);
    for (int r = 0; r < repeats; ++r) t += piece;
    at = stop < end ? stop + 1 : end;
  }
  const std::vector<std::string> before = texts;
  inputs in{};
  for (int n = 0; n < 3; ++n) in.text[n] = (data[1] >> (2 + n)) & 1 ? nullptr : texts[n].c_str();
  memcpy(in.number, numbers, sizeof numbers);
  std::string voice(reinterpret_cast<const char *>(data + 10), size - 10);
  for (int r = 1; r < repeats; ++r) voice += voice.substr(0, size - 10);
  in.voice = voice.data();
  in.voice_len = static_cast<int>(voice.size());

  std::vector<std::string> expected;
  const char *opcode;
  if (pick == command_count) {
    // The capabilities: five flags from the bytes of the numbers, a digit
    // for each flag that is exactly 1.
    opcode = "WEX_CLIENT_CAPS";
    int flags[5];
    std::string digits;
    for (int n = 0; n < 5; ++n) {
      flags[n] = static_cast<int8_t>(data[2 + n]) % 3;
      if (flags[n] == 1) digits += static_cast<char>('0' + n);
    }
    SendClientCapabilities(flags[0], flags[1], flags[2], flags[3], flags[4]);
    expected.push_back(std::string(opcode) + ";" + digits + ";");
  } else {
    const command &c = commands[pick];
    opcode = c.opcode;
    c.call(in);
    if (c.opcode)
      expected.push_back(expected_request(c, in));
    else if (!voice.empty())
      expected.push_back(voice.substr(0, max_datagram));
  }
  check_sent(opcode, engine.take(), expected);
  for (int n = 0; n < 3; ++n)
    if (texts[n] != before[n]) fail(opcode, "a caller's text was changed");
  return 0;
}

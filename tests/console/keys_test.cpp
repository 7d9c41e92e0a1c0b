// The key decoder: bytes as a terminal sends them, at the times they come, in;
// keys out. No terminal, no pipe, no waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console/conio.h"
#include "platform/console/keys.h"

namespace lanferry::console {
namespace {

constexpr int ESC = ESCCODE;
constexpr int OTHER = KEY_OTHER;
constexpr long long WAIT = ESC_WAIT_MS;

// At time `at` the bytes come (none: only time has passed), then the decoder
// runs and must give `keys`.
struct Step {
  long long at;
  std::string bytes;
  std::vector<int> keys;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
};

std::vector<int> decodeat(keybytes& in, const Step& s) {
  EXPECT_LE(in.len + s.bytes.size(), static_cast<size_t>(KEYBYTES));
  if (!s.bytes.empty()) {
    std::memcpy(in.raw + in.len, s.bytes.data(), s.bytes.size());
    in.len += static_cast<int>(s.bytes.size());
    in.lastinput = s.at;
  }
  int out[KEYBYTES];
  int n = decodekeys(in, s.at, out);
  return {out, out + n};
}

void expectdecoded(const Case& c) {
  SCOPED_TRACE(c.name);
  keybytes in;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("at " + std::to_string(s.at));
    EXPECT_EQ(decodeat(in, s), s.keys);
  }
  EXPECT_EQ(in.len, 0) << "bytes left undecoded";
}

// Every byte sequence comes at once and is decoded at once and again when a
// lone Esc would count: sequences of special keys are one key that is never
// Esc.
TEST(KeyDecoder, SequencesOfSpecialKeysAreNeverEsc) {
  const Case cases[] = {
      {"lone Esc", {{0, "\x1b", {}}, {WAIT, "", {ESC}}}},
      {"two Escs", {{0, "\x1b\x1b", {}}, {WAIT, "", {ESC, ESC}}}},
      {"letter", {{0, "a", {'a'}}, {WAIT, "", {}}}},
      {"Ctrl+C is Esc", {{0, "\x03", {ESC}}, {WAIT, "", {}}}},
      {"Enter", {{0, "\r", {'\r'}}, {WAIT, "", {}}}},
      {"arrow up (CSI)", {{0, "\x1b[A", {OTHER}}, {WAIT, "", {}}}},
      {"arrow up (SS3)", {{0, "\x1bOA", {OTHER}}, {WAIT, "", {}}}},
      {"F1 (SS3)", {{0, "\x1bOP", {OTHER}}, {WAIT, "", {}}}},
      {"F5", {{0, "\x1b[15~", {OTHER}}, {WAIT, "", {}}}},
      {"shift+F5", {{0, "\x1b[15;2~", {OTHER}}, {WAIT, "", {}}}},
      {"F1 on the Linux console", {{0, "\x1b[[A", {OTHER}}, {WAIT, "", {}}}},
      {"arrows in a row", {{0, "\x1b[A\x1b[B\x1b[C", {OTHER, OTHER, OTHER}}, {WAIT, "", {}}}},
      {"arrow then Esc", {{0, "\x1b[D\x1b", {OTHER}}, {WAIT, "", {ESC}}}},
      {"cut-off sequence", {{0, "\x1b[1;", {}}, {WAIT, "", {OTHER}}}},
  };
  for (const Case& c : cases) expectdecoded(c);
}

// Alt and a key comes as Esc and the key's byte at once: one key, never Esc.
// Esc twice (or Esc and Ctrl+C) still stops; the Alt form of an arrow is one
// key too.
TEST(KeyDecoder, AltWithAKeyIsOneKeyThatIsNeverEsc) {
  const Case cases[] = {
      {"Alt+q", {{0, "\x1bq", {OTHER}}, {WAIT, "", {}}}},
      {"Alt+x, a letter, Alt+1", {{0, "\x1bxa\x1b" "1", {OTHER, 'a', OTHER}}, {WAIT, "", {}}}},
      {"Alt+Enter", {{0, "\x1b\r", {OTHER}}, {WAIT, "", {}}}},
      {"Alt+Del", {{0, "\x1b\x7f", {OTHER}}, {WAIT, "", {}}}},
      {"Alt+x in two reads within the wait", {{0, "\x1b", {}}, {WAIT - 1, "x", {OTHER}}}},
      {"Esc, then x after the wait", {{0, "\x1b", {}}, {WAIT, "", {ESC}}, {WAIT + 5, "x", {'x'}}}},
      {"Esc twice in two reads", {{0, "\x1b", {}}, {WAIT - 1, "\x1b", {}}, {2 * WAIT, "", {ESC, ESC}}}},
      {"Esc, then Alt+x", {{0, "\x1b\x1bx", {ESC, OTHER}}, {WAIT, "", {}}}},
      {"Esc, then Ctrl+C", {{0, "\x1b\x03", {ESC, ESC}}, {WAIT, "", {}}}},
      {"Alt+arrow up (Esc, then the arrow)", {{0, "\x1b\x1b[A", {OTHER}}, {WAIT, "", {}}}},
      {"Alt+F1 (Esc, then SS3)", {{0, "\x1b\x1bOP", {OTHER}}, {WAIT, "", {}}}},
      {"Alt+arrow in pieces", {{0, "\x1b\x1b", {}}, {WAIT - 1, "[", {}}, {WAIT + 1, "A", {OTHER}}}},
      {"Esc three times", {{0, "\x1b\x1b\x1b", {ESC}}, {WAIT, "", {ESC, ESC}}}},
  };
  for (const Case& c : cases) expectdecoded(c);
}

// A lone Esc, or the start of a sequence, waits ESC_WAIT_MS after the latest
// bytes; a sequence broken off by a byte that cannot be in it is one key, and
// the byte that broke it is decoded on its own; a full buffer is decoded
// without waiting.
TEST(KeyDecoder, WaitsForTheRestOfASequenceOnlySoLong) {
  const std::string fullsequence = "\x1b[" + std::string(KEYBYTES - 2, '1');
  const std::string fullletters = std::string(KEYBYTES - 1, 'a') + "\x1b";
  const Case cases[] = {
      {"lone Esc just before the wait and at its end",
       {{100, "\x1b", {}}, {100 + WAIT - 1, "", {}}, {100 + WAIT, "", {ESC}}}},
      {"a sequence in pieces within the wait",
       {{0, "\x1b", {}}, {WAIT - 1, "[", {}}, {2 * WAIT - 2, "1", {}}, {2 * WAIT, "~", {OTHER}}}},
      {"the wait counts from the latest bytes",
       {{0, "\x1b", {}}, {25, "[", {}}, {25 + WAIT - 1, "", {}}, {25 + WAIT, "", {OTHER}}}},
      {"Esc O alone", {{0, "\x1bO", {}}, {WAIT, "", {OTHER}}}},
      {"Linux console prefix alone", {{0, "\x1b[[", {}}, {WAIT, "", {OTHER}}}},
      {"broken off by the next Esc", {{0, "\x1b[1\x1b[A", {OTHER, OTHER}}}},
      {"broken off by a control byte", {{0, "\x1b[2\r", {OTHER, '\r'}}}},
      {"broken off by DEL", {{0, "\x1b[12\x7f", {OTHER, 0x7f}}}},
      {"Ctrl+C between letters", {{0, "a\x03" "b", {'a', ESC, 'b'}}}},
      {"a full buffer of one sequence", {{0, fullsequence, {OTHER}}}},
      {"a full buffer ending in Esc", {{0, fullletters, [] {
                                          std::vector<int> k(KEYBYTES - 1, 'a');
                                          k.push_back(ESC);
                                          return k;
                                        }()}}},
  };
  for (const Case& c : cases) expectdecoded(c);
}

}  // namespace
}  // namespace lanferry::console

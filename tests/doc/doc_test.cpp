// The man page and the README against the program: every message, panel
// field and network form the program has is in the man page, and the README
// shows the help and the summary exactly as the program writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "display/display.h"
#include "display/progress.h"
#include "shell/command.h"
#include "shell/texts.h"
#include "support/child.h"
#include "support/files.h"
#include "transport/channel.h"

namespace lanferry {
namespace {

using testsupport::readfile;
using testsupport::runcapture;

const std::string SOURCE = LANFERRY_SOURCE_DIR;

// Blanks, tabs and line ends as single blanks.
std::string flat(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// A message as the page shows it: without its line ends, a name in place
// of %s.
std::string shown(const char* text) {
  std::string s = text;
  if (auto hole = s.find("%s"); hole != std::string::npos) s.replace(hole, 2, "file");
  return flat(s);
}

// The man page as text, without the overstrike that marks bold.
std::string manpage() {
  int status = -1;
  std::string text = runcapture("mandoc -Tascii -Owidth=200 " + SOURCE + "/doc/lanferry.1", &status);
  EXPECT_EQ(status, 0);
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && text[i + 1] == '\b') {
      ++i;
      continue;
    }
    plain += text[i];
  }
  return flat(plain);
}

TEST(ManPage, NamesEveryMessageFieldAndNetwork) {
  if (runcapture("command -v mandoc").empty()) GTEST_SKIP() << "needs mandoc";
  std::string page = manpage();
  const std::vector<std::string> texts = {
      // standard output
      shown(NOIPX), shown((std::string(USAGE1) + USAGE2).c_str()), shown(COMPLETE),
      shown(SOCKETZERO), shown(SOCKETFULL), shown(SOCKETINUSE), shown(OPENERROR),
      shown(READERROR), shown(WRITEERROR), shown(WENTONAFTEREND), shown(NOTRECEIVED),
      shown(NOTTAKEN), shown(NOTCONFIRMED), shown(NOTHINGRECEIVED), shown(ARRIVEDWHOLE),
      SENDINGSIDESTOPPED, RECEIVINGSIDESTOPPED,
      // the shared-socket message, with n for its number
      [] {
        std::string t = SHAREDSOCKET;
        return flat(t.replace(t.find("%u"), 2, "n"));
      }(),
      // the panel
      shown(HINT_TEXT), shown(INTERRUPTED_TEXT), shown(LOOKINGRECVER), shown(LOOKINGSENDER),
      shown(FOUND), shown(FILENAMESENT), shown(BADPACKET), shown(BADPACKETRETRY),
      shown(EOFFOUND), shown(EOFRECEIVED), shown(STATUSSENDING), shown(STATUSRECEIVING),
      shown(ANOTHERSTATION), shown(FALSEEND), shown(TCPDATA), shown(PARTNERSTOPPED),
      RETRYTEXT, SENDFAILEDTEXT,
      // the progress row, with the page's numbers
      [] {
        char t[200];
        std::snprintf(t, sizeof t, LOOKING_FORMAT, 5000u, 12L);
        return std::string(t);
      }(),
      [] {
        char t[200];
        std::snprintf(t, sizeof t, WAITING_FORMAT, 5000u);
        return std::string(t);
      }(),
      [] {
        char t[200];
        std::snprintf(t, sizeof t, NOANSWER_FORMAT, 10L);
        return std::string(t);
      }(),
      NOTREADY_ROW, std::string(DOSNAME_ROW).substr(0, std::string(DOSNAME_ROW).find("%s")),
      WHYSTARTEDAGAIN,
      [] {
        char t[200];
        std::snprintf(t, sizeof t, NOTHINGHEARD_FORMAT, 5000u, 10L);
        return std::string(t);
      }(),
      "FIREWALLS", "nft insert rule inet filter input udp dport 21300 accept",
      // several files and directories
      [] {
        char t[200];
        std::snprintf(t, sizeof t, NOTALLARRIVED, 2, 3);
        return flat(std::string(t).replace(0, 1, "n").replace(5, 1, "m"));
      }(),
      [] {
        char t[200];
        std::snprintf(t, sizeof t, LOOKING_AGAIN_FORMAT, 2, 3, 4L);
        return std::string(t);
      }(),
      shown(DIRECTORYREFUSED), std::string("lanferry: ") + DIDNOTARRIVE, KEEPSWITCHLONG,
      // the fields, without the label's colon
      "Last Message", "Filename", "Status", "Bad Packets", "Retries", "Bytes", "Packets", "CPS",
      "Time",
      // the networks and the options
      "IPXNET", "udp:iface", "udp:iface:port", "udp::port", "ether:iface", "ether:iface:frame",
      "dosbox:host", "dosbox:host:port", "802.3", "802.2", "snap", ",ipxonly", ",tcpport=n",
      HELPSWITCHLONG,
      VERSIONSWITCHLONG, "TERM=dumb",
      // the sections asked of it
      "EXIT STATUS", "DIAGNOSTICS", "FILES", "EXAMPLES", "SECURITY", ".lanferry-"};
  for (const std::string& t : texts) EXPECT_NE(page.find(t), std::string::npos) << t;
  for (const char* label : {LABEL_LASTMESSAGE, LABEL_FILENAME, LABEL_BADPACKETS, LABEL_BYTES,
                            LABEL_CPS, LABEL_STATUS, LABEL_RETRIES, LABEL_PACKETS, LABEL_TIME}) {
    std::string name = label;
    name = name.substr(0, name.find(':'));
    EXPECT_NE(page.find(name), std::string::npos) << name;
  }
}

// ,ipxonly reads as what it is, the slower path of the DOS program, in the
// help and the man page alike (it once read as if it were the faster one).
TEST(ManPage, IpxonlyIsTheSlowerDosStylePath) {
  const std::string words = "slower, DOS-style path";
  std::string help = HELPTEXT;
  size_t option = help.find(",ipxonly");
  ASSERT_NE(option, std::string::npos);
  EXPECT_LT(help.find(words, option), option + 20) << help;
  // What is faster is the TCP path, not the option.
  EXPECT_EQ(help.find("faster"), help.find("much faster") + 5) << help;
  if (runcapture("command -v mandoc").empty()) GTEST_SKIP() << "needs mandoc";
  std::string page = manpage();
  size_t item = page.find("setting,ipxonly");
  ASSERT_NE(item, std::string::npos);
  EXPECT_NE(page.find(words, item), std::string::npos);
  EXPECT_LT(page.find(words, item), item + 80);
}

// The summary as the program writes it for the example of the README and
// the man page.
std::string examplesummary(bool sending) {
  summary s;
  s.sending = sending;
  s.name = sending ? "report.txt" : "REPORT.TXT";
  s.asgiven = "C:\\DOCS\\REPORT.TXT";
  s.into = "/home/me";
  s.bytes = 12345678;
  s.seconds = 2.1;
  s.retries = 17;
  s.network = "udp eth0 port 21300";
  s.path = PATHIPX;
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  putsummary(s, f);
  std::fclose(f);
  std::string line(text, length);
  std::free(text);
  return line;
}

TEST(Readme, ShowsTheHelpAndTheSummaryAsWritten) {
  std::string readme = readfile(SOURCE + "/README.md");
  EXPECT_NE(readme.find(std::string("```\n") + HELPTEXT + "```\n"), std::string::npos)
      << "the README's help differs from lanferry --help";
  for (bool sending : {true, false})
    EXPECT_NE(readme.find(examplesummary(sending)), std::string::npos) << examplesummary(sending);
}

// The README's commands run as they are in a root shell, which has no sudo,
// and its recipes for installing build the program without the tests.
TEST(Readme, CommandsNeedNoSudoAndInstallsBuildNoTests) {
  std::string readme = readfile(SOURCE + "/README.md");
  std::vector<std::string> lines;
  bool code = false;
  size_t at = 0;
  for (size_t end; (end = readme.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = readme.substr(at, end - at);
    if (line.rfind("```", 0) == 0) {
      code = !code;
      continue;
    }
    if (code) lines.push_back(line);
  }
  int configures = 0;
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("sudo ", 0), 0u) << line;
    if (line.find("-DCMAKE_BUILD_TYPE=Release") != std::string::npos) {
      ++configures;
      EXPECT_NE(line.find("-DLANFERRY_TESTS=OFF"), std::string::npos) << line;
    }
  }
  EXPECT_GE(configures, 2) << "the package's and the install's recipes";
}

TEST(ManPage, ShowsTheSummaryAsWritten) {
  if (runcapture("command -v mandoc").empty()) GTEST_SKIP() << "needs mandoc";
  std::string page = manpage();
  for (bool sending : {true, false}) {
    std::string line = flat(examplesummary(sending));
    line.pop_back();  // the line end, a blank now
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace lanferry

// Which characters are kept from a terminal, and the user's codeset.
#include "platform/console/utf8.h"

#include <langinfo.h>
#include <locale.h>
#include <unictype.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace lanferry {

bool hiddenorcontrol(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
         uc_is_general_category(static_cast<ucs4_t>(c), UC_CATEGORY_Cf);
}

bool utf8locale() {
  // Loading the locale costs some system calls, and a run of many files
  // asks for every name: the answer is kept while the settings that choose
  // the locale stay as they were.
  static std::string lastsettings;
  static bool known = false, lastutf8 = false;
  std::string settings;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    settings += v ? v : "\x01";
    settings += '\0';
  }
  if (known && settings == lastsettings) return lastutf8;
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  bool utf8 = false;  // a locale not installed: C's ASCII
  if (user != static_cast<locale_t>(0)) {
    utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    freelocale(user);
  }
  known = true;
  lastsettings = settings;
  lastutf8 = utf8;
  return utf8;
}

}  // namespace lanferry

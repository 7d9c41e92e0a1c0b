// Which characters are kept from a terminal, and the user's codeset.
#include "platform/console/utf8.h"

#include <langinfo.h>
#include <locale.h>
#include <unictype.h>

#include <cstring>

namespace lanferry {

bool hiddenorcontrol(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
         uc_is_general_category(static_cast<ucs4_t>(c), UC_CATEGORY_Cf);
}

bool utf8locale() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;  // a locale not installed: C's ASCII
  bool utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
  freelocale(user);
  return utf8;
}

}  // namespace lanferry

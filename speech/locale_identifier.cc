/*
 * Parses locale identifiers in BCP 47, ICU and POSIX spellings into a LocaleIdentifier, and asks
 * ICU for the script a language is usually written in. parseLocaleIdentifier removes the '@'
 * keywords first, then the '.' code set, then splits the rest into subtags. It takes language,
 * script, region, variants and extensions in that fixed order, and every part after the language
 * is optional. Any subtag left over that fits none of these parts refuses the whole identifier.
 * Each part's case is normalised as it is taken, and likelyScript reads only ICU's likely-subtag
 * data, not the parser.
 */
#include "speech/locale_identifier.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>

namespace tavolu::speech {
namespace {

// Each char is cast to unsigned char before the ctype test, because a negative char is outside the
// range those functions accept.
bool allOf(std::string_view s, int (*test)(int)) {
  return std::all_of(s.begin(), s.end(), [test](unsigned char c) { return test(c) != 0; });
}
bool letters(std::string_view s, size_t lo, size_t hi) {
  return s.size() >= lo && s.size() <= hi && allOf(s, std::isalpha);
}
bool alnums(std::string_view s, size_t lo, size_t hi) {
  return s.size() >= lo && s.size() <= hi && allOf(s, std::isalnum);
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string title(std::string_view s) {
  std::string out = lower(s);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Splits at every '-' or '_'; an empty part makes the whole identifier malformed.
std::optional<std::vector<std::string_view>> subtags(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    // A doubled, leading or trailing separator gives an empty part: "en--US" yields "en", then the
    // empty text between the dashes, so nullopt.
    size_t to = s.find_first_of("-_", from);
    std::string_view part = s.substr(from, to == std::string_view::npos ? s.npos : to - from);
    if (part.empty()) return std::nullopt;
    out.push_back(part);
    if (to == std::string_view::npos) return out;
    from = to + 1;
  }
}

// "calendar=gregorian;collation=phonebook" (ICU) or a bare POSIX modifier such as "euro".
bool parseKeywords(std::string_view s, std::map<std::string, std::string>& out) {
  if (s.empty()) return false;
  // A lone alphanumeric run with no '=' is a POSIX modifier, so "euro" becomes key "euro" with an
  // empty value.
  if (alnums(s, 1, 64)) {
    out[lower(s)] = "";
    return true;
  }
  while (!s.empty()) {
    size_t end = s.find(';');
    std::string_view pair = s.substr(0, end);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (!alnums(key, 1, 64) || value.empty() ||
        !std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }))
      return false;
    out[lower(key)] = lower(value);
    if (end == std::string_view::npos) return true;
    s.remove_prefix(end + 1);
    // A trailing ';' leaves nothing after it and refuses the list, as in "en-US@a=b;".
    if (s.empty()) return false;
  }
  return true;
}

}  // namespace

std::optional<LocaleIdentifier> parseLocaleIdentifier(std::string_view id) {
  LocaleIdentifier locale;
  if (size_t at = id.find('@'); at != std::string_view::npos) {
    // Keywords are split off before the code set, so "de_DE.ISO-8859-15@euro" gives the modifier
    // "euro" and the code set "ISO-8859-15".
    if (!parseKeywords(id.substr(at + 1), locale.keywords)) return std::nullopt;
    id = id.substr(0, at);
  }
  // A POSIX code set names the text encoding of the environment, not a language.
  if (size_t dot = id.find('.'); dot != std::string_view::npos) {
    std::string_view codeset = id.substr(dot + 1);
    if (codeset.empty() || !std::all_of(codeset.begin(), codeset.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '-' || c == '_';
        }))
      return std::nullopt;
    id = id.substr(0, dot);
  }
  auto parts = subtags(id);
  if (!parts) return std::nullopt;
  size_t i = 0;
  const auto& p = *parts;
  // The language is the only required part and must be 2 or 3 letters, so "e", "english" and
  // "12-US" fail here.
  if (!letters(p[i], 2, 3)) return std::nullopt;
  locale.language = lower(p[i++]);
  if (i < p.size() && letters(p[i], 4, 4)) locale.script = title(p[i++]);
  // A region is two letters or three digits, such as "419". "USA" matches neither and, as it fits
  // no later part, refuses the identifier.
  if (i < p.size() && (letters(p[i], 2, 2) || (p[i].size() == 3 && allOf(p[i], std::isdigit))))
    locale.region = upper(p[i++]);
  // Variants are 5 to 8 alphanumerics, or 4 characters starting with a digit, so "rozaj" and
  // "1996" qualify while a 4-letter subtag here does not.
  while (i < p.size() &&
         (alnums(p[i], 5, 8) || (p[i].size() == 4 && std::isdigit(p[i][0]) && alnums(p[i], 4, 4))))
    locale.variants.push_back(lower(p[i++]));
  // Extensions: a singleton, then its subtags; "u" carries key-value pairs, "x" private use.
  while (i < p.size()) {
    if (p[i].size() != 1 || !std::isalnum(static_cast<unsigned char>(p[i][0]))) return std::nullopt;
    const char singleton = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i][0])));
    ++i;
    // Private-use subtags may be one character and other extensions need 2 to 8, so in "en-US-a-b"
    // the "b" ends the run with nothing taken and the identifier is refused.
    const size_t minimum = singleton == 'x' ? 1 : 2;
    size_t first = i;
    while (i < p.size() && alnums(p[i], minimum, 8)) ++i;
    if (i == first) return std::nullopt;
    if (singleton == 'u') {
      // Keys are two characters; a key's value is the subtags up to the next key.
      std::string key;
      // Trace of "u-ca-gregory-nu-latn": "ca" opens key ca and "gregory" becomes its value, then
      // "nu" opens key nu and "latn" becomes its value. A value of several subtags is joined with
      // '-', and subtags before the first key are dropped.
      for (size_t k = first; k < i; ++k) {
        if (p[k].size() == 2) {
          key = lower(p[k]);
          // operator[] inserts the key even when no value follows it, so a bare key still appears
          // with an empty value.
          locale.keywords[key];
        } else if (!key.empty()) {
          std::string& value = locale.keywords[key];
          value += (value.empty() ? "" : "-") + lower(p[k]);
        }
      }
    }
  }
  return locale;
}

std::string likelyScript(const std::string& language, const std::string& region) {
  // ICU spells the identifier with '_', as in "sr_RS", which maximises to an identifier carrying
  // the script, here Cyrl.
  const std::string id = region.empty() ? language : language + "_" + region;
  char maximal[ULOC_FULLNAME_CAPACITY] = {};
  char script[ULOC_SCRIPT_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(id.c_str(), maximal, sizeof maximal, &status);
  // The not-terminated warning means the buffer was filled exactly with no terminator, so the
  // result cannot be read as a C string.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return {};
  // ICU answers its default locale for languages it does not know.
  char found[ULOC_LANG_CAPACITY] = {};
  uloc_getLanguage(maximal, found, sizeof found, &status);
  // An unknown language such as "qqq" comes back with another language, fails this comparison and
  // gives an empty script.
  if (U_FAILURE(status) || language != found) return {};
  uloc_getScript(maximal, script, sizeof script, &status);
  if (U_FAILURE(status)) return {};
  return script;
}

}  // namespace tavolu::speech

/*
 * Table-driven tests of parseLocaleIdentifier over accepted and refused spellings, and of
 * likelyScript against ICU's data. Each accepted case names every part the parser must produce, so
 * an extra keyword or variant fails the test as surely as a missing one.
 */
#include "speech/locale_identifier.h"

#include <gtest/gtest.h>

namespace tavolu::speech {
namespace {

// Only "u" extensions fill keywords, so "en-US-x-private-1" parses with none, while the POSIX
// modifier "euro" maps to an empty value.
TEST(ParseLocaleIdentifier, SplitsEverySpellingIntoItsParts) {
  using Keywords = std::map<std::string, std::string>;
  struct Case {
    const char* id;
    const char* language;
    const char* script;
    const char* region;
    std::vector<std::string> variants;
    Keywords keywords;
  } cases[] = {
      {"en-US", "en", "", "US", {}, {}},
      {"EN_us", "en", "", "US", {}, {}},
      {"en", "en", "", "", {}, {}},
      {"en-Latn-US", "en", "Latn", "US", {}, {}},
      {"zh-hant-tw", "zh", "Hant", "TW", {}, {}},
      {"es-419", "es", "", "419", {}, {}},
      {"en-US@calendar=gregorian", "en", "", "US", {}, {{"calendar", "gregorian"}}},
      {"de_DE@calendar=buddhist;collation=phonebook",
       "de",
       "",
       "DE",
       {},
       {{"calendar", "buddhist"}, {"collation", "phonebook"}}},
      {"en_US.UTF-8", "en", "", "US", {}, {}},
      {"de_DE.ISO-8859-15@euro", "de", "", "DE", {}, {{"euro", ""}}},
      {"en-US-POSIX", "en", "", "US", {"posix"}, {}},
      {"sl-rozaj-biske", "sl", "", "", {"rozaj", "biske"}, {}},
      {"de-CH-1996", "de", "", "CH", {"1996"}, {}},
      {"en-US-u-ca-gregory-nu-latn", "en", "", "US", {}, {{"ca", "gregory"}, {"nu", "latn"}}},
      {"en-US-x-private-1", "en", "", "US", {}, {}},
      {"fil-PH", "fil", "", "PH", {}, {}},
  };
  // ASSERT ends the test at the first refused identifier, so the checks below never dereference an
  // empty optional.
  for (const Case& c : cases) {
    auto locale = parseLocaleIdentifier(c.id);
    ASSERT_TRUE(locale) << c.id;
    EXPECT_EQ(locale->language, c.language) << c.id;
    EXPECT_EQ(locale->script, c.script) << c.id;
    EXPECT_EQ(locale->region, c.region) << c.id;
    EXPECT_EQ(locale->variants, c.variants) << c.id;
    EXPECT_EQ(locale->keywords, c.keywords) << c.id;
  }
}

TEST(ParseLocaleIdentifier, RefusesMalformedIdentifiers) {
  // "../en-us" and "en-us/.." fail because the text after the first '.' is read as a code set, and
  // a code set may not hold '/' or '.'. This matters because parsed parts become model folder
  // names.
  for (const char* id : {"",           "-",       "e",
                         "english",    "en-",     "-en",
                         "en--US",     "en US",   "../en-us",
                         "en-us/..",   "en-US@",  "en-US@=x",
                         "en-US@a=b;", "en_US.",  "en_US.UTF 8",
                         "en-US-u",    "en-US-x", "en-US-a-b",
                         "en-USA-x",   "12-US",   "en-US-toolongvariant"})
    EXPECT_FALSE(parseLocaleIdentifier(id)) << id;
}

TEST(LikelyScript, NamesTheUsualScriptOfALanguage) {
  EXPECT_EQ(likelyScript("en", "US"), "Latn");
  EXPECT_EQ(likelyScript("en", ""), "Latn");
  EXPECT_EQ(likelyScript("sr", "RS"), "Cyrl");
  EXPECT_EQ(likelyScript("zh", "TW"), "Hant");
  // A language unknown to ICU gets an empty script rather than the script of ICU's default locale.
  EXPECT_EQ(likelyScript("qqq", ""), "");
}

}  // namespace
}  // namespace tavolu::speech

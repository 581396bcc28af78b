/*
 * Checks the table against a hand-made list, against the installed wamerican list and against a
 * list that cannot be read.
 */
#include "speech/proper_nouns.h"

#include <gtest/gtest.h>

namespace tavolu::speech {
namespace {

TEST(ProperNouns, OnlyWordsNeverListedInLowerCaseAreNames) {
  ProperNouns nouns;
  // "may" and "mac" are added after their capitalised forms, but "polish" before its own, so both
  // orders of add are covered.
  for (const char* listed : {"May", "may", "Monday", "NASA", "MAC", "Mac", "mac", "Paris",
                             "Paris's", "polish", "Polish", "IBM", "Dashwood"})
    nouns.add(listed);
  struct Case {
    const char* word;
    const char* cased;  // empty: not a name
  } cases[] = {
      {"monday", "Monday"}, {"nasa", "NASA"},
      {"paris", "Paris"},   {"paris's", "Paris's"},
      {"ibm", "IBM"},       {"dashwood", "Dashwood"},
      {"may", ""},          {"mac", ""},
      {"polish", ""},       {"table", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nouns.casedForm(c.word), c.cased) << c.word;
}

TEST(ProperNouns, TitleCaseWinsOverCapitals) {
  ProperNouns nouns;
  nouns.add("MIT");
  // Both spellings have capitals; "Mit" replaces the earlier "MIT" because only it is title case.
  nouns.add("Mit");
  EXPECT_EQ(nouns.casedForm("mit"), "Mit");
}

TEST(ProperNouns, TheInstalledEnglishListKnowsNames) {
  ProperNouns nouns = ProperNouns::load(kEnglishWordList);
  EXPECT_EQ(nouns.casedForm("monday"), "Monday");
  EXPECT_EQ(nouns.casedForm("england"), "England");
  EXPECT_EQ(nouns.casedForm("english"), "English");
  // These checks need the package to be installed; the test expects "man" and "may" to be listed
  // there in lower case as well.
  EXPECT_EQ(nouns.casedForm("man"), "");
  EXPECT_EQ(nouns.casedForm("may"), "");
}

TEST(ProperNouns, AMissingListKnowsNoNames) {
  ProperNouns nouns = ProperNouns::load("/nonexistent/word-list");
  EXPECT_EQ(nouns.casedForm("monday"), "");
}

}  // namespace
}  // namespace tavolu::speech

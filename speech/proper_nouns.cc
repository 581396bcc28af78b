/*
 * Builds the proper-noun table from a cased word list. Each word is keyed by its lower-case form.
 * A lower-case listing removes that key for good, and among capitalised spellings a title-case one
 * is kept. Lookups return the kept spelling or an empty string.
 */
#include "speech/proper_nouns.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tavolu::speech {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "Mac" reads better than "MAC" when both are listed.
bool titleCase(std::string_view s) {
  return !s.empty() && std::isupper(static_cast<unsigned char>(s[0])) &&
         std::none_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isupper(c); });
}

}  // namespace

ProperNouns ProperNouns::load(const std::filesystem::path& wordList) {
  ProperNouns nouns;
  std::ifstream in(wordList);
  for (std::string line; std::getline(in, line);) {
    // Strips a carriage return, so a list with CRLF line ends still matches.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) nouns.add(line);
  }
  return nouns;
}

void ProperNouns::add(std::string_view listed) {
  std::string key = lower(listed);
  if (key == listed) {
    lowerListed_.insert(key);
    capitalised_.erase(key);
    return;
  }
  // Whichever of "May" and "may" is added first, the key ends up missing from capitalised_.
  if (lowerListed_.count(key)) return;
  auto [it, inserted] = capitalised_.try_emplace(key, listed);
  if (!inserted && !titleCase(it->second) && titleCase(listed)) it->second = listed;
}

std::string ProperNouns::casedForm(std::string_view lowerCase) const {
  auto it = capitalised_.find(std::string(lowerCase));
  return it == capitalised_.end() ? std::string() : it->second;
}

}  // namespace tavolu::speech

// Names and other words that are always capitalised, from a word list that keeps each word's
// case (one word a line, as Debian's wamerican ships it): a word listed only with capitals is a
// proper noun ("Monday", "Paris", "NASA"); one also listed in lower case ("may") is not.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavolu::speech {

// The American English word list of the wamerican package.
inline constexpr const char* kEnglishWordList = "/usr/share/dict/american-english";

class ProperNouns {
 public:
  ProperNouns() = default;
  // Reads the list; a missing or unreadable list leaves it empty (no word is a name).
  static ProperNouns load(const std::filesystem::path& wordList);
  // Adds one listed word.
  void add(std::string_view listed);
  // The listed spelling of a lower-case word that is always capitalised; empty otherwise.
  std::string casedForm(std::string_view lowerCase) const;

 private:
  std::unordered_map<std::string, std::string> capitalised_;  // lower case -> listed spelling
  std::unordered_set<std::string> lowerListed_;               // lower-case entries seen
};

}  // namespace tavolu::speech

// Locale identifiers as callers spell them: BCP 47 tags (en-Latn-US, en-US-u-ca-gregorian),
// ICU identifiers with keywords (en_US@calendar=gregorian) and POSIX locale names
// (en_US.UTF-8, en_US@euro).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolu::speech {

struct LocaleIdentifier {
  std::string language;                         // lower case: "en"
  std::string script;                           // title case, or empty: "Latn"
  std::string region;                           // upper case, or empty: "US", "419"
  std::vector<std::string> variants;            // lower case: "posix", "1996"
  std::map<std::string, std::string> keywords;  // "calendar" -> "gregorian", "ca" -> "gregorian"
};

// The parts of `identifier`; nothing when it is not a well-formed locale identifier.
std::optional<LocaleIdentifier> parseLocaleIdentifier(std::string_view identifier);

// The script `language` is usually written in within `region` (or anywhere, when the region is
// empty), from ICU's likely-subtag data; empty when unknown.
std::string likelyScript(const std::string& language, const std::string& region);

}  // namespace tavolu::speech

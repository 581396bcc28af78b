#include "speech/model_locator.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "speech/locale_identifier.h"
#include "speech/proper_nouns.h"

namespace fs = std::filesystem;

namespace tavolu::speech {
namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Folder entries in name order, so the choice never depends on directory order.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<ModelPaths> modelIn(const fs::path& dir) {
  ModelPaths m;
  std::error_code ec;
  for (const fs::path& p : entries(dir)) {
    const std::string name = p.filename().string();
    if (fs::is_directory(p, ec)) {
      if (m.acousticModel.empty() && fs::is_regular_file(p / "mdef", ec)) m.acousticModel = p;
      continue;
    }
    // Phonetic language models sit beside the word model and are not for captions.
    const bool phone = name.find("-phone") != std::string::npos;
    if (m.languageModel.empty() && !phone &&
        (endsWith(name, ".lm.bin") || endsWith(name, ".lm.dmp") || endsWith(name, ".lm")))
      m.languageModel = p;
    if (m.dictionary.empty() && (endsWith(name, ".dict") || endsWith(name, ".dic")))
      m.dictionary = p;
  }
  if (m.acousticModel.empty() || m.languageModel.empty() || m.dictionary.empty())
    return std::nullopt;
  return m;
}

// The model folder name of a locale: language and region, lower case ("en-us", "de"); empty
// when the identifier is malformed or asks for a script the model's language is not written in.
std::string modelTag(const std::string& identifier) {
  auto locale = parseLocaleIdentifier(identifier);
  if (!locale) return {};
  if (!locale->script.empty() && locale->script != likelyScript(locale->language, locale->region))
    return {};
  std::string tag = locale->language;
  if (!locale->region.empty()) {
    tag += '-';
    for (char c : locale->region)
      tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return tag;
}

}  // namespace

fs::path modelRoot(const char* override) {
  if (override && *override) return override;
  return kPackagedModelRoot;
}

std::vector<fs::path> modelRoots(const std::vector<fs::path>& installed, const char* override) {
  std::vector<fs::path> roots;
  for (const fs::path& data : installed) roots.push_back(data / kInstalledModelFolder);
  if (override && *override) roots.emplace_back(override);
  roots.emplace_back(kPackagedModelRoot);
  return roots;
}

std::optional<ModelPaths> findModel(const std::string& locale, const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots)
    if (auto m = findModel(locale, root)) return m;
  return std::nullopt;
}

std::optional<ModelPaths> findModel(const std::string& locale, const fs::path& root) {
  const std::string tag = modelTag(locale);
  if (tag.empty()) return std::nullopt;
  std::optional<ModelPaths> m = modelIn(root / tag);
  // A bare language takes the first regional model of that language.
  if (tag.find('-') == std::string::npos)
    for (const fs::path& p : entries(root))
      if (!m && p.filename().string().rfind(tag + "-", 0) == 0) m = modelIn(p);
  if (m && tag.substr(0, tag.find('-')) == "en") m->wordList = kEnglishWordList;
  return m;
}

}  // namespace tavolu::speech

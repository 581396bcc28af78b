#include "speech/punctuator.h"

#include <gtest/gtest.h>

#include <map>

namespace tavolu::speech {
namespace {

// Log odds by "<last word>|<next word>"; every other boundary is unlikely to end a sentence.
class TableSentenceEnds : public SentenceEndModel {
 public:
  explicit TableSentenceEnds(std::map<std::string, double> odds) : odds_(std::move(odds)) {}
  double sentenceEndLogOdds(std::span<const std::string> history,
                            const std::string& next) const override {
    auto it = odds_.find(history.back() + "|" + next);
    return it == odds_.end() ? -5 : it->second;
  }

 private:
  std::map<std::string, double> odds_;
};

// Words 0.3 s long; "/" after a word means a pause of `gap` s, "//" the end of an utterance.
std::vector<SpokenWord> spoken(std::vector<std::string> tokens, double gap = 0.4) {
  std::vector<SpokenWord> out;
  double t = 0.5;
  for (const std::string& token : tokens) {
    if (token == "/" || token == "//") {
      t += gap;
      out.back().endsUtterance = token == "//";
      continue;
    }
    out.push_back({token, t, 0.3});
    t += 0.3;
  }
  return out;
}

std::string joined(const std::vector<Segment>& segments) {
  std::string text;
  for (const Segment& s : segments) text += (text.empty() ? "" : " ") + s.text;
  return text;
}

TEST(Punctuator, PausesAndSentenceEndsBecomeMarksAndCapitals) {
  ProperNouns names;
  for (const char* listed : {"Monday", "Paris", "may"}) names.add(listed);
  const TableSentenceEnds sentenceEnds(
      {{"meters|go", 1.5}, {"paris|we", 0.5}, {"home|and", -2}, {"it|then", 3.5}});
  struct Case {
    std::vector<std::string> words;
    std::string text;
    double gap = 0.4;
  } cases[] = {
      {{"go", "forward", "ten", "meters"}, "Go forward ten meters."},
      {{"go", "forward", "ten", "meters", "//", "go", "back"}, "Go forward ten meters. Go back."},
      // A pause the model does not see as a sentence end is a clause boundary.
      {{"we", "went", "home", "/", "and", "slept"}, "We went home, and slept."},
      // A long pause ends a sentence whatever the model says.
      {{"we", "went", "home", "/", "and", "slept"}, "We went home. And slept.", 1.5},
      // A short hesitation is no boundary.
      {{"we", "went", "home", "/", "and", "slept"}, "We went home and slept.", 0.1},
      // Without a pause only a sure sentence end counts.
      {{"we", "did", "it", "then", "left"}, "We did it. Then left."},
      {{"we", "went", "home", "and", "slept"}, "We went home and slept."},
      {{"i", "think", "i'm", "in", "paris", "/", "we", "may", "stay", "till", "monday"},
       "I think I'm in Paris. We may stay till Monday."},
      {{"i"}, "I."},
  };
  const Punctuator punctuator(&sentenceEnds, names);
  for (const Case& c : cases) {
    auto words = spoken(c.words, c.gap);
    auto segments = punctuator.punctuate(words);
    ASSERT_EQ(segments.size(), words.size()) << c.text;
    EXPECT_EQ(joined(segments), c.text);
    const std::string transcription = joined(segments);
    size_t from = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      // Times are the words' own; every text is the next piece of the transcription.
      EXPECT_EQ(segments[i].timestamp, words[i].start) << c.text;
      EXPECT_EQ(segments[i].duration, words[i].duration) << c.text;
      size_t at = transcription.find(segments[i].text, from);
      EXPECT_EQ(at, from) << segments[i].text;
      from = at + segments[i].text.size() + 1;
    }
  }
}

TEST(Punctuator, WithoutALanguageModelPausesAloneDecide) {
  ProperNouns names;
  const Punctuator punctuator(nullptr, names);
  EXPECT_EQ(joined(punctuator.punctuate(spoken({"one", "//", "two", "three"}))), "One, two three.");
  EXPECT_EQ(joined(punctuator.punctuate(spoken({"one", "//", "two"}, 2.0))), "One. Two.");
  EXPECT_TRUE(punctuator.punctuate({}).empty());
}

}  // namespace
}  // namespace tavolu::speech

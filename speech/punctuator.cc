/*
 * Walks the words once. Each word is cased, then the pause after it, the utterance end and the
 * model's log odds decide whether a comma or a full stop follows. The current sentence's raw words
 * are the model's history and are cleared at each full stop, which also capitalises the next word.
 */
#include "speech/punctuator.h"

#include <cctype>

namespace tavolu::speech {

Punctuator::Punctuator(const SentenceEndModel* sentenceEnds, const ProperNouns& names,
                       PunctuationSettings settings)
    : sentenceEnds_(sentenceEnds), names_(names), s_(settings) {}

std::string Punctuator::cased(const std::string& word, bool sentenceStart) const {
  std::string out = word;
  // "I" and its contractions ("i'm", "i'll") are always capitalised.
  if (out == "i" || out.rfind("i'", 0) == 0) {
    out[0] = 'I';
  } else if (std::string name = names_.casedForm(out); !name.empty()) {
    out = name;
  }
  if (sentenceStart && !out.empty())
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::vector<Segment> Punctuator::punctuate(const std::vector<SpokenWord>& words) const {
  std::vector<Segment> out;
  out.reserve(words.size());
  std::vector<std::string> sentence;  // the words of the sentence so far, for the model
  bool sentenceStart = true;
  for (size_t i = 0; i < words.size(); ++i) {
    const SpokenWord& w = words[i];
    std::string text = cased(w.text, sentenceStart);
    sentence.push_back(w.text);
    sentenceStart = false;
    if (i + 1 == words.size()) {
      text += '.';
    } else {
      const SpokenWord& next = words[i + 1];
      // Example: a word at 0.5 s lasting 0.3 s, and the next at 1.2 s, leave a pause of 0.4 s.
      // With the default settings that is above clausePause (0.25), so a boundary. It is below
      // sentencePause (1.2), so the odds choose between '.' and ','.
      const double pause = next.start - (w.start + w.duration);
      // Without a model, odds of -1e9 fall below both default thresholds, so a boundary gets a
      // comma unless its pause reaches sentencePause.
      const double odds =
          sentenceEnds_ ? sentenceEnds_->sentenceEndLogOdds(sentence, next.text) : -1e9;
      const bool boundary = w.endsUtterance || pause >= s_.clausePause;
      const bool ends =
          boundary ? pause >= s_.sentencePause || odds > s_.sentenceOdds : odds > s_.unpausedOdds;
      if (boundary || ends) text += ends ? '.' : ',';
      if (ends) {
        sentenceStart = true;
        sentence.clear();
      }
    }
    out.push_back(Segment{std::move(text), w.start, w.duration});
  }
  return out;
}

}  // namespace tavolu::speech

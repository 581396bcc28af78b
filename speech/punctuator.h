// Turns the recogniser's bare lower-case words into caption text that reads as sentences: a
// full stop or comma where the speaker pauses (a full stop where the language model expects a
// sentence to end, or the pause is long), a full stop without a pause only where the model is
// sure of it, capitals at sentence starts, "I", and proper nouns.
// Marks join the word they follow, so every segment stays a substring of one transcription.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "speech/proper_nouns.h"
#include "speech/recognizer.h"

namespace tavolu::speech {

// One recognised word in lower case, with where it lies in the audio.
struct SpokenWord {
  std::string text;
  double start = 0;            // seconds
  double duration = 0;         // seconds
  bool endsUtterance = false;  // the audio pauses long enough after it to end an utterance
};

class SentenceEndModel {
 public:
  virtual ~SentenceEndModel() = default;
  // Natural-log odds that a sentence ends after `history` (the words so far, last word last)
  // and `next` begins a new one, against `next` continuing the same sentence.
  virtual double sentenceEndLogOdds(std::span<const std::string> history,
                                    const std::string& next) const = 0;
};

struct PunctuationSettings {
  double clausePause = 0.25;   // seconds of pause that mark a clause or sentence boundary
  double sentencePause = 1.2;  // ...that always end a sentence
  double sentenceOdds = 0;     // log odds above which a boundary ends a sentence
  double unpausedOdds = 2.5;   // log odds that end a sentence even without a pause
};

class Punctuator {
 public:
  // `sentenceEnds` may be null: boundaries then come from pauses alone.
  Punctuator(const SentenceEndModel* sentenceEnds, const ProperNouns& names,
             PunctuationSettings settings = {});

  // The caption segments of `words`, one per word, punctuated and capitalised.
  std::vector<Segment> punctuate(const std::vector<SpokenWord>& words) const;

 private:
  std::string cased(const std::string& word, bool sentenceStart) const;

  const SentenceEndModel* sentenceEnds_;
  const ProperNouns& names_;
  PunctuationSettings s_;
};

}  // namespace tavolu::speech

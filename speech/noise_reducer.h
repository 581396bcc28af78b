// Lowers steady background noise (hiss, a fan, a noisy line) in an utterance before it is
// recognised, with FFmpeg's FFT denoiser started at the noise floor the segmenter measured.
// Only noisy utterances are worth it: on clean or narrow-band speech the denoiser's artefacts
// cost more words than it saves (bench/speech).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/utterance_segmenter.h"

namespace tavolu::speech {

// An utterance whose loud frames stand less than this far above the noise floor is noisy.
// Clean and telephone-band read speech measure 34 dB and more, speech under white noise 20 dB
// below it about 24 dB.
inline constexpr double kNoisyBelowDb = 30;

// True when `u` is noisy enough for noise reduction to pay.
bool worthReducingNoise(const Utterance& u);

// `samples` (16 kHz mono) with the noise lowered: as many samples, at the same times. Throws
// tavolu::Error (domain "Speech") when FFmpeg's filter cannot be set up or run.
std::vector<int16_t> reduceNoise(std::span<const int16_t> samples, double noiseFloorDb);

}  // namespace tavolu::speech

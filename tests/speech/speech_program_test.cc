/*
 * Runs the tavolu-speech program as a child on audio built with ffmpeg and checks both halves of
 * its contract: a success exits 0 with empty standard error and a JSON array of captions, each
 * with start, end and text, on standard output; a refusal exits 1 with empty standard output and a
 * single message line with no line feed. runSpeech puts the program path in front of the
 * arguments, reads standard output first and only then waits for the exit and reads standard
 * error. The fixture supplies a temporary folder and an M4A of the spoken clip. The tests cover
 * language spellings, punctuation, timing under padding and noise, silence, the time-out variable
 * and the embedded property list.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/child_process.h"

namespace tavolu::test {
namespace {

using namespace std::chrono_literals;

// Headerless 16-bit mono samples at 16 kHz, which is why every ffmpeg call reading it passes "-f
// s16le -ar 16000 -ac 1".
const char* kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";
const std::string kUsage = "Choose an audio file and language.";
const std::string kOnDevice =
    "On-device speech recognition is unavailable for this language. Enable Dictation and "
    "download its language in macOS Keyboard settings, or import an SRT file.";
const std::string kTimedOut =
    "Speech recognition timed out. Try a shorter clip or another language.";

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Standard output is drained before waiting, so the child cannot block on a full pipe. Standard
// error comes last because it is a file that is complete only once the child has exited.
RunResult runSpeech(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), programPath("tavolu-speech"));
  ChildProcess child(args, env);
  RunResult r;
  r.out = child.readToEnd(90s);
  // A child still running 30 s after its output ends is reported as status -1, which fails every
  // status check.
  r.status = child.wait(30s).value_or(-1);
  r.err = child.stderrText();
  return r;
}

// With -y an existing output is overwritten, so a test can reuse a name such as padded.wav on
// every loop pass; -nostdin keeps ffmpeg off the test's standard input.
void ffmpeg(const std::string& arguments) {
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y " + arguments).c_str()), 0)
      << arguments;
}

class SpeechProgram : public testing::Test {
 protected:
  // "go forward ten meters", spoken, as an M4A at 44.1 kHz stereo like a recording's audio.
  std::string speechM4a() {
    // Each call writes the same path, so calling it twice in one test re-encodes over the first
    // file.
    std::string path = dir.file("goforward.m4a");
    ffmpeg("-f s16le -ar 16000 -ac 1 -i " + std::string(kGoForward) + " -ar 44100 -ac 2 -c:a aac " +
           path);
    return path;
  }
  TempDir dir;
};

// Message-part cases match by substring because the program's text for unreadable input includes
// the path or some wording besides it; a folder is expected to produce "could not".
TEST_F(SpeechProgram, RefusalsWriteOneMessageWithoutNewlineAndExitOne) {
  std::string textFile = dir.file("notes.txt");
  std::ofstream(textFile) << "not audio\n";
  std::string silentVideo = dir.file("silent.mp4");
  ffmpeg("-f lavfi -i testsrc=size=64x64:rate=10 -t 1 -c:v mpeg4 " + silentVideo);
  std::string audio = speechM4a();

  struct Case {
    std::vector<std::string> args;
    std::string message;  // exact, or a part of it when `exact` is false
    bool exact = true;
  } cases[] = {
      {{}, kUsage},
      {{audio}, kUsage},
      {{audio, "fr-FR"}, kOnDevice},
      {{audio, "en-GB"}, kOnDevice},
      {{audio, "en-Cyrl-US"}, kOnDevice},
      {{audio, "en_US.UTF 8"}, kOnDevice},
      {{audio, ""}, kOnDevice},
      {{audio, "../en-us"}, kOnDevice},
      {{dir.file("missing.m4a"), "en-US"}, "missing.m4a", false},
      {{textFile, "en-US"}, "notes.txt", false},
      {{silentVideo, "en-US"}, "silent.mp4", false},
      {{dir.path(), "en-US"}, "could not", false},
  };
  for (const Case& c : cases) {
    RunResult r = runSpeech(c.args);
    // The last argument names the case in failure output.
    std::string name = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    if (c.exact)
      EXPECT_EQ(r.err, c.message) << name;
    else
      EXPECT_NE(r.err.find(c.message), std::string::npos) << name << ": " << r.err;
    // Asserted before back(), which is undefined on an empty string.
    ASSERT_FALSE(r.err.empty()) << name;
    EXPECT_NE(r.err.back(), '\n') << name;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << name;
  }
}

TEST_F(SpeechProgram, TranscribesHumanSpeechIntoTimedCaptions) {
  // Extra arguments after the language are ignored.
  RunResult r = runSpeech({speechM4a(), "en-US", "ignored", "--also"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  // The whole of standard output must be one JSON value: it starts with '[' and has no trailing
  // line feed.
  EXPECT_NE(r.out.back(), '\n');
  EXPECT_EQ(r.out.front(), '[');
  auto captions = nlohmann::json::parse(r.out);
  ASSERT_TRUE(captions.is_array());
  std::string text;
  double lastStart = -1;
  for (const auto& c : captions) {
    double start = c.at("start").get<double>(), end = c.at("end").get<double>();
    // Starts must rise strictly; lastStart begins at -1 so a first caption at 0 passes.
    EXPECT_GT(start, lastStart);
    // Each caption lasts at least 50 ms; the 1e-9 absorbs rounding, so start 1.20 with end 1.25
    // still passes.
    EXPECT_GE(end, start + 0.05 - 1e-9);
    lastStart = start;
    text += c.at("text").get<std::string>() + " ";
  }
  // Every text is followed by a space, so the expected string ends in one whether the sentence
  // comes as one caption or several.
  EXPECT_EQ(text, "Go forward ten meters. ");
  EXPECT_LT(lastStart, 3.6);
}

TEST_F(SpeechProgram, LanguageSpellingsOfUsEnglishAllWork) {
  std::string audio = speechM4a();
  // Underscores, case, a script subtag, an @ keyword and an encoding suffix must all resolve to US
  // English.
  for (const char* locale :
       {"en_US", "en", "en-Latn-US", "en-US@calendar=gregorian", "en_US.UTF-8", "en-us"}) {
    RunResult r = runSpeech({audio, locale});
    EXPECT_EQ(r.status, 0) << locale << ": " << r.err;
    EXPECT_NE(r.out.find("forward"), std::string::npos) << locale;
  }
}

TEST_F(SpeechProgram, CaptionsArePunctuatedSentences) {
  // The same sentence spoken twice with a second of silence between.
  const std::string twice = dir.file("twice.wav");
  // Three inputs joined end to end by concat: the clip, one second of mono silence, the clip
  // again.
  ffmpeg("-f s16le -ar 16000 -ac 1 -i " + std::string(kGoForward) +
         " -f lavfi -t 1 -i anullsrc=r=16000:cl=mono -f s16le -ar 16000 -ac 1 -i " +
         std::string(kGoForward) +
         " -filter_complex \"[0][1][2]concat=n=3:v=0:a=1\" -c:a pcm_s16le " + twice);
  RunResult r = runSpeech({twice, "en-US"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto captions = nlohmann::json::parse(r.out);
  std::vector<std::string> texts;
  for (const auto& c : captions) texts.push_back(c.at("text").get<std::string>());
  std::string transcription;
  for (const std::string& t : texts) transcription += (transcription.empty() ? "" : " ") + t;
  // A full stop ends each sentence, a capital starts the second; marks join their word.
  EXPECT_EQ(transcription, "Go forward ten meters. Go forward ten meters.");
  // Each caption must start exactly where the previous one left off; from advances by its length
  // plus the joining space, e.g. "Go forward ten meters." has 22 characters, so from becomes 23.
  size_t from = 0;
  for (const std::string& t : texts) {
    EXPECT_EQ(transcription.find(t, from), from) << t;
    from += t.size() + 1;
  }
}

TEST_F(SpeechProgram, WordTimesHoldAfterAnyKindOfSilence) {
  // Read speech after pads of exact zeros, a one-LSB dither and a quiet noise floor: every word
  // keeps its place in the speech, so its time moves by the pad and nothing else.
  const std::string clip =
      "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
  // Empty output parses as "[]", and no captions yields a null JSON value, so the is_object
  // assertions fail instead of front() being called on an empty array.
  auto firstWord = [&](const std::string& path) {
    RunResult r = runSpeech({path, "en-US"});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    auto captions = nlohmann::json::parse(r.out.empty() ? "[]" : r.out);
    return captions.empty() ? nlohmann::json() : captions.front();
  };
  const nlohmann::json reference = firstWord(clip);
  ASSERT_TRUE(reference.is_object());
  const double speechStart = reference.at("start").get<double>();
  // The reading starts with an audible "he" about a fifth of a second in.
  EXPECT_NEAR(speechStart, 0.22, 0.03);

  struct Pad {
    const char* name;
    const char* source;  // lavfi source of the pad
    double seconds;
  } pads[] = {
      {"zeros", "anullsrc=r=16000:cl=mono", 0.5},
      {"zeros", "anullsrc=r=16000:cl=mono", 3},
      {"zeros", "anullsrc=r=16000:cl=mono", 60},
      {"dither", "anoisesrc=r=16000:a=0.00004:c=white:s=1", 3},
      {"noise floor", "anoisesrc=r=16000:a=0.002:c=pink:s=2", 3},
      {"noise floor", "anoisesrc=r=16000:a=0.002:c=pink:s=3", 20},
  };
  for (const Pad& pad : pads) {
    const std::string name = std::string(pad.name) + " " + std::to_string(pad.seconds);
    // Every pad is written to the same file; ffmpeg's -y replaces it.
    const std::string padded = dir.file("padded.wav");
    ffmpeg("-f lavfi -t " + std::to_string(pad.seconds) + " -i " + pad.source + " -i " + clip +
           " -filter_complex \"[0][1]concat=n=2:v=0:a=1\" -c:a pcm_s16le " + padded);
    const nlohmann::json first = firstWord(padded);
    ASSERT_TRUE(first.is_object()) << name;
    EXPECT_EQ(first.at("text"), reference.at("text")) << name;
    // The start may move by the pad and nothing else: with a 3 s pad and a reference of 0.22 s, it
    // must lie in 3.20 to 3.24 s.
    EXPECT_NEAR(first.at("start").get<double>() - pad.seconds, speechStart, 0.02) << name;
  }
}

TEST_F(SpeechProgram, SpeechUnderNoiseIsDenoisedAndKeepsItsWordsInPlace) {
  // White noise about 24 dB below the speech: noisy enough to be denoised before recognition.
  const std::string clean = dir.file("clean.wav");
  ffmpeg("-f s16le -ar 16000 -ac 1 -i " + std::string(kGoForward) + " " + clean);
  const std::string noisy = dir.file("noisy.wav");
  // normalize=0 keeps amix from scaling the speech down, and duration=shortest ends the endless
  // noise source with the clip.
  ffmpeg("-f lavfi -i anoisesrc=r=16000:a=0.006:c=white:s=9 -i " + clean +
         " -filter_complex \"[1][0]amix=inputs=2:normalize=0:duration=shortest\" -c:a pcm_s16le " +
         noisy);
  auto captions = [&](const std::string& path) {
    RunResult r = runSpeech({path, "en-US"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "[]" : r.out);
  };
  const nlohmann::json reference = captions(clean), heard = captions(noisy);
  std::string text;
  for (const auto& segment : heard)
    text += (text.empty() ? "" : " ") + segment.at("text").get<std::string>();
  EXPECT_EQ(text, "Go forward ten meters.");
  ASSERT_FALSE(reference.empty());
  ASSERT_FALSE(heard.empty());
  // Denoising may shift the first word by at most 15 ms from its time in the clean clip.
  EXPECT_NEAR(heard[0].at("start").get<double>(), reference[0].at("start").get<double>(), 0.015);
}

TEST_F(SpeechProgram, AudioWithoutSpeechGivesAnEmptyArray) {
  std::string quiet = dir.file("quiet.wav");
  // Two seconds of stereo silence at 48 kHz, followed by a file with no samples at all; both must
  // give exactly "[]".
  ffmpeg("-f lavfi -i anullsrc=r=48000:cl=stereo -t 2 " + quiet);
  std::string empty = dir.file("empty.wav");
  ffmpeg("-f lavfi -i anullsrc=r=16000:cl=mono -t 0 " + empty);
  for (const std::string& path : {quiet, empty}) {
    RunResult r = runSpeech({path, "en-US"});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    EXPECT_EQ(r.out, "[]") << path;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SpeechProgram, TimeOutCancelsRecognitionAndFails) {
  // Ten minutes of speech cannot be recognised within the shortened limit.
  std::string longSpeech = dir.file("long.wav");
  // -stream_loop 170 plays the raw clip 171 times in all.
  ffmpeg("-stream_loop 170 -f s16le -ar 16000 -ac 1 -i " + std::string(kGoForward) + " " +
         longSpeech);
  auto started = std::chrono::steady_clock::now();
  // The variable cuts the recognition limit to half a second.
  RunResult r = runSpeech({longSpeech, "en-US"}, {{"TAVOLU_SPEECH_TIMEOUT_SECONDS", "0.5"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kTimedOut);
  // Ended by the time-out, not by running to the end of the audio.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST_F(SpeechProgram, ApplicationPropertyListIsEmbedded) {
  std::string plist = dir.file("Info.plist");
  // objcopy writes the .info_plist section out to a file; it also needs an output object, hence
  // the throwaway "copy".
  ASSERT_EQ(std::system(("objcopy --dump-section .info_plist=" + plist + " " +
                         programPath("tavolu-speech") + " " + dir.file("copy"))
                            .c_str()),
            0);
  std::stringstream text;
  text << std::ifstream(plist).rdbuf();
  for (const char* part :
       {"<key>CFBundleIdentifier</key>\n\t<string>com.orvenda.studio.speech</string>",
        "<key>CFBundleName</key>\n\t<string>Tavolu</string>",
        "<key>NSSpeechRecognitionUsageDescription</key>\n\t<string>Create captions from your "
        "recording using on-device speech recognition.</string>"})
    EXPECT_NE(text.str().find(part), std::string::npos) << part;
  std::stringstream source;
  source << std::ifstream(std::string(SPEECH_SOURCE_DIR) + "/Info.plist").rdbuf();
  // Beyond the expected keys, the embedded section must match the source Info.plist byte for byte.
  EXPECT_EQ(text.str(), source.str());
}

}  // namespace
}  // namespace tavolu::test

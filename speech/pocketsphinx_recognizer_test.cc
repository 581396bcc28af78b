/*
 * Runs the recogniser end to end on the goforward recording from the installed PocketSphinx test
 * data, rewritten as a temporary WAV for each test, and on a path that cannot be opened. The
 * fixture's recognise builds a factory over the installed model root, starts a task and blocks on
 * a promise that the result handler fulfils, so each outcome is that task's single delivery.
 * Cancellation and the factory's locale matching are checked separately.
 */
#include "speech/pocketsphinx_recognizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "speech/wav_fixture.h"

namespace tavolu::speech {
namespace {

using namespace std::chrono_literals;

const char* kTestData = "/usr/share/pocketsphinx/test/data";

struct Outcome {
  std::optional<RecognitionResult> result;
  std::optional<std::string> error;
};

class PocketSphinxRecognizerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run in parallel from sharing one file.
    wav_ = std::filesystem::temp_directory_path() /
           ("tavolu-goforward-" + std::to_string(getpid()) + ".wav");
    test::writeWav(wav_, test::readRaw(std::string(kTestData) + "/goforward.raw"), 16000, 1);
  }
  void TearDown() override { std::filesystem::remove(wav_); }

  // `task` stays in scope until after f.get(), so the task's destructor, which joins the worker
  // thread, runs only once the outcome has arrived.
  Outcome recognise(const std::string& path) {
    PocketSphinxRecognizerFactory factory(modelRoot(nullptr));
    auto recognizer = factory.recognizerFor("en-US");
    EXPECT_TRUE(recognizer);
    std::promise<Outcome> done;
    auto task = recognizer->recognize(path, [&](auto result, auto error) {
      done.set_value({std::move(result), std::move(error)});
    });
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }
  std::filesystem::path wav_;
};

TEST_F(PocketSphinxRecognizerTest, RecognisesHumanSpeechAsTimedWords) {
  Outcome o = recognise(wav_);
  ASSERT_TRUE(o.result) << o.error.value_or("");
  EXPECT_TRUE(o.result->isFinal);
  std::string text;
  double last = -1;
  for (const Segment& s : o.result->segments) {
    text += s.text + " ";
    // Timestamps must strictly increase, and the captions may carry no text with a '(' (dictionary
    // variants such as "(2)") and no token starting with '<' (such as "<sil>").
    EXPECT_GT(s.timestamp, last);
    EXPECT_GE(s.duration, 0);
    EXPECT_EQ(s.text.find('('), std::string::npos);
    EXPECT_NE(s.text.front(), '<');
    last = s.timestamp;
  }
  // "go forward ten meters", as spoken in the recording: one sentence.
  EXPECT_EQ(text, "Go forward ten meters. ");
  EXPECT_LT(last, 4.0);  // the recording is about 3.6 s long
}

TEST_F(PocketSphinxRecognizerTest, AFileThatCannotBeOpenedIsAnError) {
  Outcome o = recognise("/nonexistent/clip.m4a");
  EXPECT_FALSE(o.result);
  ASSERT_TRUE(o.error);
  // The message must name the file, so the user can tell which recording failed.
  EXPECT_NE(o.error->find("clip.m4a"), std::string::npos) << *o.error;
}

TEST_F(PocketSphinxRecognizerTest, NothingIsDeliveredAfterCancel) {
  PocketSphinxRecognizer recognizer(*findModel("en-US", modelRoot(nullptr)));
  std::atomic<int> deliveries = 0;
  {
    // Cancelled at once; at the block's end the last shared_ptr goes away, and its destructor
    // cancels again and joins, while deliver checks the flag under the same lock, so the handler
    // is never called.
    auto task = recognizer.recognize(wav_, [&](auto, auto) { ++deliveries; });
    task->cancel();
  }  // the task's end waits for its thread
  EXPECT_EQ(deliveries, 0);
}

TEST(PocketSphinxRecognizerFactory, OnlyLocalesWithAModelHaveARecogniser) {
  PocketSphinxRecognizerFactory factory(modelRoot(nullptr));
  // The test expects the underscore form and the bare language code to find the en-US model too.
  for (const char* locale : {"en-US", "en_US", "en"}) {
    auto r = factory.recognizerFor(locale);
    ASSERT_TRUE(r) << locale;
    EXPECT_TRUE(r->supportsOnDeviceRecognition());
  }
  for (const char* locale : {"fr-FR", "en-GB", "xx", ""})
    EXPECT_FALSE(factory.recognizerFor(locale));
}

}  // namespace
}  // namespace tavolu::speech

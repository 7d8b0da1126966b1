/*
 * Runs speaker diarization end to end, on synthesized speech and on plain tones. speak() renders
 * one line with external programs, converse() strings the lines together and notes the true turn
 * times, and the tests compare the diarizer's turns with them. The tone test needs no external
 * program: it computes its audio and passes its own embedder to diarizeWith(). Times in seconds
 * come from dividing sample counts by kRate, so the audio has to be mono at that rate.
 */
#include "SpeakerDiarizer.h"
#include "SpeakerEmbedder.h"

#include "support/Services.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

using namespace tz::speech;

namespace {

constexpr int kRate = 16000;

// Six lines give two voices three turns each, with five changes between them.
const char* const kLines[] = {
    "Good morning everyone, let us start with the budget for the next quarter.",
    "Thanks. I looked at the numbers yesterday and the travel costs went up again.",
    "Right, we should ask the finance team whether the new policy applies to us.",
    "I can write to them today and share the answer in our channel tomorrow.",
    "Great. The second topic is the hiring plan for the support group in spring.",
    "We have two open roles and about forty applications so far, mostly strong ones.",
};

bool hasSpeechTools() {
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

// One line spoken by a synthetic voice, as 16 kHz mono floats (made once per test program).
std::vector<float> speak(const QString& voice, int pitch, const char* line) {
    // The key holds the address of the line and not its text. That works for the entries of
    // kLines, whose pointers stay the same for the whole run; an equal text at another address
    // would be rendered again.
    static std::map<std::tuple<QString, int, const char*>, std::vector<float>> made;
    const auto key = std::make_tuple(voice, pitch, line);
    if (auto it = made.find(key); it != made.end()) return it->second;
    // The text to speak is handed to sh as an argument and read back as "$0", so apostrophes and
    // other signs in it are not parsed by the shell. Voice and pitch become part of the command
    // itself and have to be plain words.
    const QString command = QStringLiteral("espeak-ng -v %1 -p %2 --stdout \"$0\" 2>/dev/null | sox -t wav - -r 16000 -c 1 "
                                           "-e floating-point -b 32 -t raw - 2>/dev/null")
                                .arg(voice)
                                .arg(pitch);
    QByteArray raw;
    // A failed run returns before anything is stored in the map, so a later call tries again.
    if (!tz::test::runProgram(QStringLiteral("sh"), {QStringLiteral("-c"), command, QString::fromUtf8(line)}, 30000, &raw)) {
        return {};
    }
    // Integer division drops an incomplete sample at the end: 4002 bytes give 1000 floats, and the
    // copy below takes just those 4000 bytes.
    std::vector<float> samples(std::size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return made[key] = samples;
}

struct Voice {
    QString name;
    int pitch;
};

struct Conversation {
    std::vector<float> samples;
    std::vector<float> turnStarts;  // seconds
    std::vector<float> turnEnds;
};

// The lines in turn, each by the next voice of `voices`, with a short pause between turns.
Conversation converse(const std::vector<Voice>& voices) {
    Conversation c;
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        const Voice& v = voices[i % voices.size()];
        const std::vector<float> line = speak(v.name, v.pitch, kLines[i]);
        // One failed line voids the whole conversation. Callers detect this by the empty samples.
        if (line.empty()) return {};
        // The start is taken before the line is appended and the end before the pause, so the 0.25
        // s of silence (4000 samples) belongs to no turn.
        c.turnStarts.push_back(float(c.samples.size()) / kRate);
        c.samples.insert(c.samples.end(), line.begin(), line.end());
        c.turnEnds.push_back(float(c.samples.size()) / kRate);
        c.samples.insert(c.samples.end(), std::size_t(0.25 * kRate), 0.0f);
    }
    return c;
}

std::set<int> speakersIn(const DiarizationResult& result) {
    std::set<int> speakers;
    for (const auto& turn : result.turns) speakers.insert(turn.speaker);
    return speakers;
}

// The speaker of the turn that covers `time`, or -1.
int speakerAt(const DiarizationResult& result, float time) {
    for (const auto& turn : result.turns) {
        // The end is exclusive: where one turn ends at 2.0 and the next starts there, 2.0 belongs
        // to the second.
        if (time >= turn.start && time < turn.end) return turn.speaker;
    }
    return -1;
}

// Holds for a result whatever the voices are: turns have a positive length, lie inside the audio
// and are in order. A turn may start exactly where the one before it ends.
void expectWellFormed(const DiarizationResult& result, float duration) {
    for (std::size_t i = 0; i < result.turns.size(); ++i) {
        const auto& turn = result.turns[i];
        EXPECT_LT(turn.start, turn.end);
        EXPECT_GE(turn.start, 0.0f);
        EXPECT_LE(turn.end, duration);
        if (i > 0) {
            EXPECT_GE(turn.start, result.turns[i - 1].end);  // sorted, not overlapping
        }
    }
}

TEST(SpeakerDiarizer, TwoAlternatingVoicesAreTwoSpeakersWithTheirTurnChanges) {
    TZ_REQUIRE_SERVICE(hasSpeechTools(), "espeak-ng and sox");
    const Conversation c = converse({{QStringLiteral("en-us+m3"), 30}, {QStringLiteral("en-gb+f4"), 75}});
    ASSERT_FALSE(c.samples.empty());
    const DiarizationResult result = diarize(c.samples.data(), c.samples.size());
    expectWellFormed(result, float(c.samples.size()) / kRate);
    // Speakers are numbered in the order in which they first talk, so the first voice is 0.
    EXPECT_EQ(speakersIn(result), (std::set<int>{0, 1}));

    // The middle of every turn belongs to its voice: 0, 1, 0, 1, …
    for (std::size_t i = 0; i < c.turnStarts.size(); ++i) {
        // The middle is used because a detected boundary may be a little off at the edges of a
        // turn.
        EXPECT_EQ(speakerAt(result, 0.5f * (c.turnStarts[i] + c.turnEnds[i])), int(i % 2)) << "turn " << i;
    }
    // Every change of voice is found within a second, and there are no others.
    std::vector<float> changes;
    for (std::size_t i = 1; i < result.turns.size(); ++i) {
        // Two neighbouring turns of one speaker, split by a pause for example, are no change of
        // voice.
        if (result.turns[i].speaker != result.turns[i - 1].speaker) changes.push_back(result.turns[i].start);
    }
    // With the size checked, turnStarts[i + 1] below stays in range: five changes for six turns.
    ASSERT_EQ(changes.size(), c.turnStarts.size() - 1);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // The true change is placed in the middle of the pause between the two lines.
        const float truth = 0.5f * (c.turnEnds[i] + c.turnStarts[i + 1]);
        EXPECT_NEAR(changes[i], truth, 1.0f) << "change " << i;
    }

    // Told the number of speakers, it finds the same two.
    DiarizationOptions two;
    two.numberOfSpeakers = 2;
    const DiarizationResult told = diarize(c.samples.data(), c.samples.size(), two);
    for (std::size_t i = 0; i < c.turnStarts.size(); ++i) {
        EXPECT_EQ(speakerAt(told, 0.5f * (c.turnStarts[i] + c.turnEnds[i])), int(i % 2)) << "turn " << i;
    }
}

TEST(SpeakerDiarizer, OneVoiceIsOneSpeaker) {
    TZ_REQUIRE_SERVICE(hasSpeechTools(), "espeak-ng and sox");
    for (const Voice& voice : {Voice{QStringLiteral("en-us+m3"), 30}, Voice{QStringLiteral("en-gb+f4"), 75}}) {
        SCOPED_TRACE(voice.name.toStdString());
        const Conversation c = converse({voice});
        ASSERT_FALSE(c.samples.empty());
        const DiarizationResult result = diarize(c.samples.data(), c.samples.size());
        expectWellFormed(result, float(c.samples.size()) / kRate);
        // The pauses between the six lines must not make the same voice appear as a second
        // speaker.
        EXPECT_EQ(speakersIn(result), std::set<int>{0});
        // The speech is covered: the middle of every line lies in a turn.
        for (std::size_t i = 0; i < c.turnStarts.size(); ++i) {
            EXPECT_EQ(speakerAt(result, 0.5f * (c.turnStarts[i] + c.turnEnds[i])), 0);
        }
    }
}

std::vector<float> tone(float hz, float seconds, float amplitude = 0.3f) {
    std::vector<float> s(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = amplitude * std::sin(2 * std::numbers::pi_v<float> * hz * float(i) / kRate);
    return s;
}

// Describes a stretch by its zero-crossing rate alone: tones of different pitch are different "voices".
class CrossingRateEmbedder final : public SpeakerEmbedder {
public:
    std::vector<float> embed(const float* samples, std::size_t count) const override {
        ++calls;
        std::size_t crossings = 0;
        // Each change of sign adds one. A tone crosses zero twice per period, so 220 Hz gives
        // about 440 / 16000 = 0.0275 and 1800 Hz about 0.225. The constant second component gives
        // the two vectors different directions, which a single positive number could not do.
        for (std::size_t i = 1; i < count; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        return {float(crossings) / float(count), 1.0f};
    }
    // Mutable because embed() is const in the interface but has to count its calls.
    mutable int calls = 0;
};

TEST(SpeakerDiarizer, QuietOrEmptyAudioHasNoTurnsAndTheEmbeddingStepIsReplaceable) {
    EXPECT_TRUE(diarize(nullptr, 0).turns.empty());
    const std::vector<float> silence(5 * kRate, 0.0f);
    EXPECT_TRUE(diarize(silence.data(), silence.size()).turns.empty());
    // A null pointer is accepted with a count of 0, as above, but not with samples announced.
    EXPECT_THROW(diarize(nullptr, 10), std::invalid_argument);

    // Four "turns" of 3 s, a second of silence after each.
    std::vector<float> audio;
    for (int i = 0; i < 4; ++i) {
        const auto part = tone(i % 2 ? 1800.0f : 220.0f, 3.0f);
        audio.insert(audio.end(), part.begin(), part.end());
        audio.insert(audio.end(), kRate, 0.0f);
    }
    CrossingRateEmbedder embedder;
    const DiarizationResult result = diarizeWith(embedder, audio.data(), audio.size());
    // Shows that the embedder passed in was really used.
    EXPECT_GT(embedder.calls, 0);
    ASSERT_EQ(result.turns.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.turns[std::size_t(i)].speaker, i % 2);
        // Each tone and its silence take 4 s, so turn i runs from 4i to 4i + 3: the third one, i =
        // 2, from 8 to 11 s.
        EXPECT_NEAR(result.turns[std::size_t(i)].start, 4.0f * float(i), 0.1f);
        EXPECT_NEAR(result.turns[std::size_t(i)].end, 4.0f * float(i) + 3.0f, 0.1f);
    }
}

}  // namespace

// Speech through espeak-ng: the voice list and its fixed order, announcements written as
// numbered WAV files or played through ALSA, and announcements that never overlap.
#include "platform/Speech.h"

#include "platform/Chime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString kSentence = QStringLiteral("ขอเชิญ นาย สมชาย ใจดี ที่ จุดซักประวัติ ค่ะ");
// Longer than kSentence by several words, so its audio must run at least 1.5 times as long in the
// numbered-files test, and in the three-thread test every long announcement must outlast every
// short one.
const QString kLongSentence =
    QStringLiteral("ขอเชิญ นาย สมชาย ใจดี ที่ จุดซักประวัติ ห้องตรวจ หมายเลข สิบสอง ชั้น สาม "
                   "อาคาร ผู้ป่วยนอก ค่ะ");
// Kept short so the deadline tests wait only for a little audio plus the margin.
const QString kShort = QStringLiteral("คิว 12");
const QString kCall = QStringLiteral("ขอเชิญ คิว 12 ค่ะ");
// Positions in the fixed voice list: the Thai voices come first, with a female one at position 2.
constexpr int kThaiMale = 0;
constexpr int kThaiStandard = 1;
constexpr int kThaiFemale = 2;
// espeak-ng speech is around 3000 RMS; silence is 0.
constexpr double kSilenceRms = 500;

// Converts to std::string so gtest can print the text in failure messages and compare it with
// string literals.
std::string S(const QString& text) {
    return text.toStdString();
}

// A file that cannot be opened reads as empty, so a missing file fails the comparison that uses it
// instead of throwing.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sentence of an output folder's text file: its first line (a second holds what a Thai
// voice was given).
QByteArray SentenceIn(const QString& path) {
    const QByteArray text = ReadFile(path);
    return text.left(text.indexOf('\n'));
}

// Sums in double, so squares of 16-bit values (up to about 1.07e9 each) cannot overflow. An empty
// vector gives 0, which counts as silence against kSilenceRms.
double Rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) {
        sum += double(s) * s;
    }
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Decodes little-endian 16-bit samples. size / 2 rounds down, so an odd trailing byte is dropped:
// 5 bytes give 2 samples.
std::vector<int16_t> Samples(const char* bytes, qsizetype size) {
    std::vector<int16_t> samples(size_t(size / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = qFromLittleEndian<qint16>(bytes + 2 * i);
    }
    return samples;
}

// sampleRate and samples are filled only when error is empty. Otherwise they stay 0 and empty, and
// Seconds() and Rms both give 0.
struct TWav {
    QString error; // empty when the file is a well-formed 16-bit mono PCM WAV
    int sampleRate = 0;
    std::vector<int16_t> samples;
    // A zero rate gives 0 instead of dividing by zero. For example, 32000 samples at 16000 Hz give
    // 2 seconds.
    double Seconds() const { return sampleRate ? double(samples.size()) / sampleRate : 0; }
};

// Accepts only the canonical 44-byte layout: fmt chunk at offset 12, data chunk at 36, samples
// from 44. Any extra chunk is reported as an error rather than searched past.
TWav ReadWav(const QString& path) {
    const QByteArray b = ReadFile(path);
    const char* d = b.constData();
    // The readers use fixed offsets. They are called only after the first check has confirmed at
    // least 44 bytes.
    const auto u32 = [d](int at) { return qFromLittleEndian<quint32>(d + at); };
    const auto u16 = [d](int at) { return qFromLittleEndian<quint16>(d + at); };
    TWav wav;
    if (b.size() < 44 || b.left(4) != "RIFF" || b.mid(8, 4) != "WAVE" || b.mid(12, 4) != "fmt " ||
        b.mid(36, 4) != "data") {
        wav.error = QStringLiteral("not a canonical WAV: %1 bytes").arg(b.size());
    } else if (u32(4) != quint32(b.size() - 8) || u32(40) != quint32(b.size() - 44)) {
        wav.error = QStringLiteral("chunk sizes do not match the file");
    } else if (u32(16) != 16 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || u16(32) != 2 ||
               u32(28) != u32(24) * 2) {
        wav.error = QStringLiteral("not 16-bit mono PCM");
    } else {
        wav.sampleRate = int(u32(24));
        wav.samples = Samples(d + 44, b.size() - 44);
    }
    return wav;
}

// Median pitch of the loud stretches, by autocorrelation over 40 ms frames.
double MedianPitch(const TWav& wav) {
    // At 16000 Hz the frame is 640 samples (40 ms), minLag is 40 (400 Hz) and maxLag is 266 (about
    // 60 Hz). Pitches are therefore sought between roughly 60 and 400 Hz.
    const size_t frame = size_t(wav.sampleRate / 25);
    const size_t minLag = size_t(wav.sampleRate / 400);
    const size_t maxLag = size_t(wav.sampleRate / 60);
    const double loud = Rms(wav.samples);
    std::vector<double> pitches;
    // A frame is used only if maxLag more samples follow it, because the correlation reads x[i +
    // lag] up to index frame + maxLag - 1.
    for (size_t at = 0; at + frame + maxLag <= wav.samples.size(); at += frame) {
        const int16_t* x = wav.samples.data() + at;
        double energy = 0;
        for (size_t i = 0; i < frame; ++i) {
            energy += double(x[i]) * x[i];
        }
        // Frames quieter than the whole file's RMS are skipped, so pauses and soft consonants add
        // no pitch.
        if (std::sqrt(energy / double(frame)) < loud) {
            continue;
        }
        std::vector<double> r(maxLag + 1, 0);
        for (size_t lag = minLag; lag <= maxLag; ++lag) {
            double sum = 0;
            double shifted = 0;
            for (size_t i = 0; i < frame; ++i) {
                sum += double(x[i]) * x[i + lag];
                shifted += double(x[i + lag]) * x[i + lag];
            }
            // Normalised correlation of the frame with its shifted copy, between -1 and 1. The +1
            // keeps the denominator non-zero when both stretches are all zeros.
            r[lag] = sum / std::sqrt(energy * shifted + 1);
        }
        // Entries below minLag stay 0 and are left out of the search by starting at minLag.
        const double best = *std::max_element(r.begin() + qsizetype(minLag), r.end());
        // The shortest lag near the best, so a period's multiples do not halve the pitch.
        for (size_t lag = minLag; lag <= maxLag; ++lag) {
            // A frame whose best correlation is 0.5 or less counts as unvoiced and adds nothing.
            // Example at 16000 Hz: with 0.8 at lag 100 and 0.85 at lag 200, lag 100 qualifies (0.8
            // ≥ 0.765), giving 160 Hz rather than 80 Hz.
            if (best > 0.5 && r[lag] >= 0.9 * best) {
                pitches.push_back(double(wav.sampleRate) / double(lag));
                break;
            }
        }
    }
    // With no voiced frame, such as silence or a file shorter than one frame plus maxLag, the
    // result is 0.
    if (pitches.empty()) {
        return 0;
    }
    // nth_element places the middle value without a full sort. With an even count it takes the
    // upper of the two middle values, not their average.
    std::nth_element(pitches.begin(), pitches.begin() + qsizetype(pitches.size() / 2),
                     pitches.end());
    return pitches[pitches.size() / 2];
}

// Each test gets a fresh temporary folder, removed with the fixture, into which its voices write
// their numbered files.
class SpeechFolder : public testing::Test {
protected:
    QString File(const QString& name) const { return dir_.filePath(name); }
    // The folder goes first. The playback tests leave it empty and fill the second field with a
    // device string instead.
    TSpeechOptions Options() const { return {dir_.path(), {}}; }
    // Each call makes a new voice object, so tests using it check numbering and ordering across
    // objects, not only within one.
    std::unique_ptr<TSpeechVoice> Voice(int position) const {
        auto voice = CreateEspeakVoice(Options());
        voice->SetVoice(position);
        return voice;
    }
    // Sorted by name, so zero-padded numbers come out in announcement order.
    QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir_;
};

// Three separate objects must give the same list in the same order, so a position keeps naming the
// same voice.
TEST(SpeechVoices, ListIsFixedWithThaiVoicesFirstAndAFemaleVoiceAtTwo) {
    const QStringList voices = CreateEspeakVoice({})->Voices();
    EXPECT_EQ(CreateEspeakVoice({})->Voices(), voices);
    EXPECT_EQ(CreateEspeakVoice({})->Voices(), voices);

    // Every installed language is there, each once.
    EXPECT_GT(voices.size(), 100);
    // A set built from the list has the same size only when no name repeats.
    EXPECT_EQ(QSet<QString>(voices.begin(), voices.end()).size(), voices.size());

    // Counts every name starting with Thai. The loop then requires all of them to fill the first
    // positions, with none later in the list.
    const qsizetype thai = std::count_if(voices.begin(), voices.end(), [](const QString& v) {
        return v.startsWith(QStringLiteral("Thai"));
    });
    ASSERT_GE(thai, 3);
    for (qsizetype i = 0; i < thai; ++i) {
        EXPECT_TRUE(voices[i].startsWith(QStringLiteral("Thai"))) << i << " " << S(voices[i]);
    }
    EXPECT_TRUE(voices[kThaiFemale].contains(QStringLiteral("female"))) << S(voices[kThaiFemale]);
    EXPECT_FALSE(voices[kThaiMale].contains(QStringLiteral("female"))) << S(voices[kThaiMale]);
}

// The last valid position is tried first to prove count - 1 is accepted. The voice is then set to
// kThaiFemale, so each rejected position can be seen to leave it unchanged.
TEST(SpeechVoices, BadPositionThrowsAndKeepsTheVoice) {
    auto voice = CreateEspeakVoice({});
    const int count = int(voice->Voices().size());
    voice->SetVoice(count - 1);
    EXPECT_EQ(voice->Voice(), count - 1);
    voice->SetVoice(kThaiFemale);
    // Covers the positions just outside each end and the integer extremes. Each message must
    // contain the rejected number itself.
    for (int position : {-1, INT_MIN, count, count + 1, INT_MAX}) {
        try {
            voice->SetVoice(position);
            ADD_FAILURE() << "no error for position " << position;
        } catch (const ESpeechError& e) {
            EXPECT_TRUE(e.Message().contains(QString::number(position))) << S(e.Message());
        }
        EXPECT_EQ(voice->Voice(), kThaiFemale);
    }
}

// Three separate objects share one folder, so files 0001 to 0003 hold the male, standard and
// female voices in that order.
TEST_F(SpeechFolder, ThaiVoicesAreDifferentAndTheFemaleOneIsHigher) {
    for (int position : {kThaiMale, kThaiStandard, kThaiFemale}) {
        Voice(position)->Speak(kSentence);
    }
    const TWav male = ReadWav(File("0001.wav"));
    const TWav standard = ReadWav(File("0002.wav"));
    const TWav female = ReadWav(File("0003.wav"));
    const double malePitch = MedianPitch(male);
    const double standardPitch = MedianPitch(standard);
    const double femalePitch = MedianPitch(female);
    // A variant espeak-ng does not know gives the standard voice without a word.
    EXPECT_GT(malePitch, 60);
    // The female voice must be more than 30% higher than each of the others, e.g. above 156 Hz
    // against a 120 Hz male.
    EXPECT_GT(femalePitch, 1.3 * malePitch) << femalePitch << " Hz against " << malePitch;
    EXPECT_GT(femalePitch, 1.3 * standardPitch) << femalePitch << " Hz against " << standardPitch;
}

// One object steps through every position. Each announcement leaves a .txt and a .wav, hence twice
// the count.
TEST_F(SpeechFolder, EveryListedVoiceSpeaks) {
    auto voice = CreateEspeakVoice(Options());
    const qsizetype count = voice->Voices().size();
    for (int position = 0; position < count; ++position) {
        voice->SetVoice(position);
        EXPECT_NO_THROW(voice->Speak(QStringLiteral("1"))) << S(voice->Voices()[position]);
    }
    EXPECT_EQ(Files().size(), 2 * count);
}

// Two objects share the folder, and numbering follows call order across them: first, second, then
// first again.
TEST_F(SpeechFolder, WritesNumberedWavsWithTheirTextAcrossVoiceObjects) {
    auto first = Voice(kThaiFemale);
    auto second = Voice(kThaiFemale);
    first->Speak(kSentence);
    second->Speak(kLongSentence);
    first->Speak(kSentence);

    EXPECT_EQ(Files(), QStringList({"0001.txt", "0001.wav", "0002.txt", "0002.wav", "0003.txt",
                                    "0003.wav"}));
    EXPECT_EQ(SentenceIn(File("0001.txt")), kSentence.toUtf8());
    EXPECT_EQ(SentenceIn(File("0002.txt")), kLongSentence.toUtf8());
    EXPECT_EQ(SentenceIn(File("0003.txt")), kSentence.toUtf8());

    std::vector<TWav> wavs;
    for (const char* name : {"0001.wav", "0002.wav", "0003.wav"}) {
        wavs.push_back(ReadWav(File(name)));
        const TWav& wav = wavs.back();
        ASSERT_EQ(S(wav.error), "") << name;
        EXPECT_GE(wav.sampleRate, 16000) << name;
        EXPECT_GT(Rms(wav.samples), kSilenceRms) << name;
        EXPECT_GT(wav.Seconds(), 1.5) << name;
        EXPECT_LT(wav.Seconds(), 20) << name;
    }
    // The long sentence's audio must be at least 1.5 times the short one's, so each file's length
    // matches its text.
    EXPECT_GT(wavs[1].Seconds(), 1.5 * wavs[0].Seconds());
}

TEST_F(SpeechFolder, NumbersOnFromTheHighestAndCreatesTheFolder) {
    // Neither level of this nested folder exists beforehand, so Speak must create both.
    const QString folder = File("calls/today");
    auto voice = CreateEspeakVoice({folder, {}});
    voice->Speak(kSentence);
    ASSERT_TRUE(QFile::exists(folder + "/0001.wav"));

    // Gaps stay gaps; files that are not numbered announcements do not count.
    for (const char* name : {"0041.txt", "0007.wav", "notes.wav", "12a.wav", "0099.mp3"}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The next number is one past the highest counted name: 41 + 1 gives 42, not the file count or
    // the first gap.
    voice->Speak(kSentence);
    EXPECT_EQ(ReadWav(folder + "/0042.wav").error, QString());
    EXPECT_EQ(SentenceIn(folder + "/0042.txt"), kSentence.toUtf8());
}

// The chime goes where the sentences go: in the output folder as its own numbered WAV, exactly
// the chime the program makes, its text "(chime)".
TEST_F(SpeechFolder, TheChimeIsWrittenAsItsOwnAnnouncement) {
    auto voice = Voice(kThaiFemale);
    voice->Chime();
    voice->Speak(kSentence);
    EXPECT_EQ(Files(), QStringList({"0001.txt", "0001.wav", "0002.txt", "0002.wav"}));
    EXPECT_EQ(ReadFile(File("0001.txt")), QByteArray("(chime)"));
    EXPECT_EQ(ReadFile(File("0001.wav")), WavBytes(MakeChime()));
    const TWav chime = ReadWav(File("0001.wav"));
    ASSERT_EQ(S(chime.error), "");
    EXPECT_GT(Rms(chime.samples), kSilenceRms);
    // The chime must use the same sample rate as a spoken announcement written after it.
    EXPECT_EQ(chime.sampleRate, ReadWav(File("0002.wav")).sampleRate);
    EXPECT_EQ(SentenceIn(File("0002.txt")), kSentence.toUtf8());
}

TEST(SpeechSettings, ChimeAndRepeatReadAsGivenAndABadRepeatTakesOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Varnel-WIN32.ini"));
    // From the cases: only chime=1 turns the chime on, and "yes" does not. Repeat values 1, 2, 3
    // and 5 are kept, while 0, 6, -2, a word or an empty value fall back to 1. Spaces around
    // values are ignored.
    const struct {
        const char* lines;
        bool chime;
        int repeat;
    } cases[] = {
        {"", false, 1},
        {"chime=1\nrepeat=3", true, 3},
        {"chime=0\nrepeat=1", false, 1},
        {"chime=yes\nrepeat=5", false, 5},
        {"repeat=0", false, 1},
        {"repeat=6", false, 1},
        {"repeat=-2", false, 1},
        {"repeat=two", false, 1},
        {"repeat=", false, 1},
        {"chime= 1 \nrepeat= 2 ", true, 2},
    };
    for (const auto& c : cases) {
        // Names the case's lines in any failure raised during this iteration.
        SCOPED_TRACE(c.lines);
        QFile file(path);
        // Truncate ensures that a shorter case does not keep the tail of a longer earlier one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[SPEECH]\n") + c.lines + "\n");
        file.close();
        const TSpeechOptions options = SpeechOptionsFromSettings(path);
        EXPECT_EQ(options.chime, c.chime);
        EXPECT_EQ(options.repeat, c.repeat);
    }
}

// Empty or whitespace-only text must neither throw nor write any file, so no number is used up.
TEST_F(SpeechFolder, BlankTextSaysNothing) {
    auto voice = Voice(kThaiFemale);
    for (const char* blank : {"", " ", "\n\t "}) {
        EXPECT_NO_THROW(voice->Speak(QString::fromUtf8(blank)));
    }
    EXPECT_EQ(Files(), QStringList());
}

// A regular file stands where a folder is needed, so making plain-file/calls must fail. The
// message must name the folder with native separators.
TEST_F(SpeechFolder, FolderThatCannotBeMadeThrowsNamingIt) {
    QFile file(File("plain-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString folder = File("plain-file/calls");
    try {
        CreateEspeakVoice({folder, {}})->Speak(kSentence);
        FAIL() << "no error";
    } catch (const ESpeechError& e) {
        EXPECT_TRUE(e.Message().contains(QDir::toNativeSeparators(folder))) << S(e.Message());
    }
}

TEST(SpeechPlayback, MissingDeviceThrowsWithItsNameAndAlsasText) {
    auto voice = CreateEspeakVoice({{}, QStringLiteral("varnel_no_such_device")});
    try {
        voice->Speak(kSentence);
        FAIL() << "no error";
    } catch (const ESpeechError& e) {
        // The whole message is fixed: the device name in parentheses, then the error text for a
        // missing device.
        EXPECT_EQ(S(e.Message()),
                  "No sound output (varnel_no_such_device): No such file or directory");
    }
}

TEST_F(SpeechFolder, PlaysTheWholeAnnouncementThroughAlsa) {
    // ALSA's own file plugin stands in for a sound card: what is played lands in a file.
    const QString played = File("played.raw");
    // The raw format means played.raw holds bare samples with no header, which Samples decodes
    // directly.
    auto voice = CreateEspeakVoice({{}, QStringLiteral("file:'%1',raw").arg(played)});
    voice->SetVoice(kThaiFemale);
    voice->Speak(kSentence);
    const QByteArray raw = ReadFile(played);
    const std::vector<int16_t> samples = Samples(raw.constData(), raw.size());

    // The same sentence is written to the folder as a reference for the played length.
    Voice(kThaiFemale)->Speak(kSentence);
    const TWav written = ReadWav(File("0001.wav"));
    ASSERT_EQ(S(written.error), "");
    // Synthesis varies by a few samples between runs.
    EXPECT_NEAR(double(samples.size()), double(written.samples.size()), 0.02 * written.sampleRate);
    EXPECT_GT(Rms(samples), kSilenceRms);
}

// Records when each announcement ran, taking a little time as a real one would.
class TTimedVoice : public TSpeechVoice {
public:
    struct TSpan {
        std::chrono::steady_clock::time_point start, end;
    };
    explicit TTimedVoice(std::vector<TSpan>& spans, std::mutex& spansMutex)
        : spans_(spans), spansMutex_(spansMutex) {}
    // Only three names, so position 3 is out of range in the factory test.
    QStringList Voices() const override { return {"one", "two", "three"}; }

protected:
    // The span is taken around a 3 ms sleep, so any two calls that overlapped would show
    // overlapping spans.
    void SpeakLocked(const QString&, int) override {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // All threads' objects push into the same vector, so each push goes under the shared
        // mutex.
        std::lock_guard lock(spansMutex_);
        spans_.push_back({start, std::chrono::steady_clock::now()});
    }

private:
    std::vector<TSpan>& spans_;
    std::mutex& spansMutex_;
};

TEST(SpeechLock, AnnouncementsNeverOverlapAcrossVoiceObjectsAndThreads) {
    std::vector<TTimedVoice::TSpan> spans;
    std::mutex spansMutex;
    constexpr int kEach = 15;
    // Releases all three threads together, so their Speak calls contend from the start.
    std::latch start(3);
    const auto speaker = [&] {
        // Each thread has its own object, so non-overlap must hold across objects, not only within
        // one.
        TTimedVoice voice(spans, spansMutex);
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
            voice.Speak(QStringLiteral("x"));
        }
    };
    std::thread a(speaker), b(speaker), c(speaker);
    a.join();
    b.join();
    c.join();

    ASSERT_EQ(spans.size(), size_t(3 * kEach));
    // Sorted by start, each span must begin no earlier than the previous one ended. With 45 spans
    // that makes 44 comparisons.
    std::sort(spans.begin(), spans.end(), [](auto& x, auto& y) { return x.start < y.start; });
    for (size_t i = 1; i < spans.size(); ++i) {
        EXPECT_GE(spans[i].start, spans[i - 1].end) << "announcement " << i << " overlaps";
    }
}

TEST(SpeechLock, FactoryCanBeReplacedAndPutBack) {
    std::vector<TTimedVoice::TSpan> spans;
    std::mutex spansMutex;
    // The previous factory is kept so it can be put back. The last check expects the default
    // again, and later tests rely on it too.
    const TSpeechVoiceFactory previous = SetSpeechVoiceFactory(
        [&](const TSpeechOptions&) { return std::make_unique<TTimedVoice>(spans, spansMutex); });
    auto fake = CreateSpeechVoice({});
    EXPECT_EQ(fake->Voices(), QStringList({"one", "two", "three"}));
    fake->Speak(kSentence);
    EXPECT_EQ(spans.size(), 1u);
    // The position check is the same for every voice object.
    EXPECT_THROW(fake->SetVoice(3), ESpeechError);

    SetSpeechVoiceFactory(previous);
    EXPECT_EQ(CreateSpeechVoice({})->Voices(), CreateEspeakVoice({})->Voices());
}

TEST_F(SpeechFolder, RealVoicesOnThreeThreadsComeOutWholeAndInSequence) {
    constexpr int kEach = 8;
    // Each text ends with its own count, so its place in its thread's sequence can be read back
    // from the .txt file.
    const auto text = [](const QString& base, int i) {
        return QStringLiteral("%1 คิว %2").arg(base).arg(i);
    };
    std::latch start(3);
    const auto speaker = [&](int position, const QString& base) {
        auto voice = Voice(position);
        start.arrive_and_wait();
        for (int i = 1; i <= kEach; ++i) {
            voice->Speak(text(base, i));
        }
    };
    // The female voice speaks short sentences and the male voice long ones, so the durations tell
    // the two streams apart.
    std::thread shortOnes(speaker, kThaiFemale, kSentence);
    std::thread longOnes(speaker, kThaiMale, kLongSentence);
    // The voice list is read meanwhile, as the main window does.
    std::thread lister([&] {
        auto voice = CreateEspeakVoice(Options());
        start.arrive_and_wait();
        for (int i = 0; i < 50; ++i) {
            voice->Voices();
        }
    });
    shortOnes.join();
    longOnes.join();
    lister.join();

    // Two threads each speak 8 times, and each announcement leaves a .txt and a .wav: 32 files.
    ASSERT_EQ(Files().size(), 4 * kEach);
    int nextShort = 1;
    int nextLong = 1;
    double longestShort = 0;
    double shortestLong = 1e9;
    // Walks the files in number order. Each text must be the next one expected from either thread:
    // the streams may interleave, but each stays in its own order.
    for (int n = 1; n <= 2 * kEach; ++n) {
        const QString base = QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
        const QString spoken = QString::fromUtf8(SentenceIn(File(base + ".txt")));
        const TWav wav = ReadWav(File(base + ".wav"));
        ASSERT_EQ(S(wav.error), "") << S(base);
        EXPECT_GT(Rms(wav.samples), kSilenceRms) << S(base);
        if (spoken == text(kSentence, nextShort)) {
            ++nextShort;
            longestShort = std::max(longestShort, wav.Seconds());
        } else if (spoken == text(kLongSentence, nextLong)) {
            ++nextLong;
            shortestLong = std::min(shortestLong, wav.Seconds());
        } else {
            ADD_FAILURE() << S(base) << " out of sequence: " << S(spoken);
        }
    }
    // Each sound file holds its own announcement, not a mixture.
    EXPECT_LT(longestShort, shortestLong);
}

// The windows list and choose voices on their own thread while the announcer's thread speaks,
// and must not wait for its sentence: the observer keeps the speaking thread in synthesis,
// espeak-ng held, until this thread has listed and chosen, or for five seconds at the most.
TEST_F(SpeechFolder, VoicesAreListedAndChosenWhileASentenceIsSynthesised) {
    // A separate object that lists and chooses voices while another object, on the speaker thread,
    // synthesises.
    auto window = CreateEspeakVoice(Options());
    const QStringList voices = window->Voices();
    std::promise<void> synthesised;
    std::future<void> inSynthesis = synthesised.get_future();
    std::promise<void> chosen;
    const std::shared_future<void> choiceMade = chosen.get_future().share();
    std::atomic<bool> chosenMeanwhile = false;
    // The previous observer is put back after the join, so later tests run without this one.
    const TSynthesisObserver previous = SetSynthesisObserver([&] {
        synthesised.set_value();
        chosenMeanwhile = choiceMade.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    QString speechError;
    std::thread speaker([&] {
        try {
            Voice(kThaiFemale)->Speak(kSentence);
        } catch (const ESpeechError& e) {
            speechError = e.Message();
        }
    });
    // If synthesis is not reached within 10 seconds, listing and choosing are skipped. chosen is
    // still set, so the speaker can finish and be joined.
    const bool reached =
        inSynthesis.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    QStringList listed;
    if (reached) {
        listed = window->Voices();
        window->SetVoice(kThaiMale);
    }
    // Set in both branches. Without it, an observer that was reached would hold the speaker for
    // its full five seconds.
    chosen.set_value();
    speaker.join();
    SetSynthesisObserver(previous);

    ASSERT_TRUE(reached) << S(speechError);
    EXPECT_TRUE(chosenMeanwhile) << "the voice list waited for the sentence's synthesis";
    EXPECT_EQ(listed, voices);
    EXPECT_EQ(window->Voice(), kThaiMale);
    EXPECT_EQ(S(speechError), "");
    // The wait inside synthesis still yields exactly one announcement.
    EXPECT_EQ(Files(), QStringList({"0001.txt", "0001.wav"}));
}

// The one stand-in of these tests, since there is no sound card here: a sound output that stops
// answering. Play blocks until the test opens the gate, or, when it plays "in time", for as
// long as real playback of the audio takes. The gate is shared with the output, so an output
// given up on can outlive the test that made it.
struct TGate {
    std::mutex mutex;
    std::condition_variable changed;
    // open releases Play. inTime makes Play wait at most the audio's length instead of until
    // opened.
    bool open = false;
    bool inTime = false;
    // Whether Play came back and whether the output was destroyed; the tests read these after
    // waiting.
    bool returned = false;
    bool destroyed = false;
    // What Play was handed, recorded only once it returns.
    size_t samplesPlayed = 0;
    QString textPlayed;

    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Waits until the output has gone, within a bound.
    bool WaitDestroyed() {
        std::unique_lock lock(mutex);
        // Gives false if the output is still alive after ten seconds.
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return destroyed; });
    }
};

class TStalledOutput : public TSoundOutput {
public:
    // Holds the gate by shared_ptr, so the gate stays valid as long as the output does.
    explicit TStalledOutput(std::shared_ptr<TGate> gate) : gate_(std::move(gate)) {}
    // Marks destruction under the gate's mutex and wakes WaitDestroyed.
    ~TStalledOutput() override {
        std::lock_guard lock(gate_->mutex);
        gate_->destroyed = true;
        gate_->changed.notify_all();
    }
    QString Name() const override { return QStringLiteral("stalled test output"); }
    void Play(const TAudio& audio, const QString& text) override {
        std::unique_lock lock(gate_->mutex);
        if (gate_->inTime) {
            // Waits the audio's length in milliseconds unless opened sooner; 2.4 s of audio waits
            // 2400 ms.
            gate_->changed.wait_for(lock, std::chrono::milliseconds(qint64(audio.Seconds() * 1000)),
                                    [this] { return gate_->open; });
        } else {
            gate_->changed.wait(lock, [this] { return gate_->open; });
        }
        // What it was handed is still there, however late it answers.
        gate_->samplesPlayed = audio.samples.size();
        gate_->textPlayed = text;
        gate_->returned = true;
    }

private:
    std::shared_ptr<TGate> gate_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first announcement goes to a stalled output, the later ones to the real outputs; a short
// margin keeps the tests quick.
class SpeechDeadline : public SpeechFolder {
protected:
    // Added to the audio's length to form the allowed playback time, as the first deadline test
    // computes it.
    static constexpr int kMarginMs = 500;

    SpeechDeadline() {
        // The old margin and factory are saved so the destructor can restore them for later tests.
        previousMargin_ = SetPlaybackMargin(kMarginMs);
        previousFactory_ = SetSoundOutputFactory(
            [gate = gate_, made = std::make_shared<std::atomic<int>>(0)](
                const TSpeechOptions& options) -> std::unique_ptr<TSoundOutput> {
                if ((*made)++ == 0) {
                    return std::make_unique<TStalledOutput>(gate);
                }
                return CreatePlatformSoundOutput(options);
            });
    }
    ~SpeechDeadline() override {
        SetSoundOutputFactory(previousFactory_);
        SetPlaybackMargin(previousMargin_);
        // Opened last, so a stalled Play still waiting is released once the fixture ends.
        gate_->Open();
    }

    std::shared_ptr<TGate> gate_ = std::make_shared<TGate>();
    int previousMargin_ = 0;
    TSoundOutputFactory previousFactory_;
};

TEST_F(SpeechDeadline, AStalledOutputIsReportedInTimeAndTheNextAnnouncementIsWritten) {
    auto voice = Voice(kThaiFemale);
    // The short sentence's audio length plus 0.5 s; 1.2 s of audio allows 1.7 s.
    const double allowed = MeasureSynthesis(kShort, kThaiFemale).audioSeconds + kMarginMs / 1e3;
    const auto start = std::chrono::steady_clock::now();
    try {
        voice->Speak(kShort);
        FAIL() << "no error";
    } catch (const ESpeechError& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("The sound output (stalled test output) stopped answering: nothing "
                           "was heard for ")))
            << S(e.Message());
    }
    const double waited = SecondsSince(start);
    // Never before the audio could have been heard; reported soon after.
    EXPECT_GE(waited, allowed - 0.05);
    EXPECT_LT(waited, allowed + 2.0);

    // The stalled announcement left no files, so kCall gets number 0001 from the next, non-stalled
    // output.
    voice->Speak(kCall);
    EXPECT_EQ(Files(), QStringList({"0001.txt", "0001.wav"}));
    EXPECT_EQ(SentenceIn(File("0001.txt")), kCall.toUtf8());
    EXPECT_EQ(S(ReadWav(File("0001.wav")).error), "");

    // The output given up on is still owned by its playback, and answering late harms nothing.
    EXPECT_FALSE(gate_->returned);
    EXPECT_FALSE(gate_->destroyed);
    gate_->Open();
    ASSERT_TRUE(gate_->WaitDestroyed());
    // The late Play still saw more than 10000 samples and the original text, so the audio it was
    // handed outlived Speak's giving up.
    EXPECT_GT(gate_->samplesPlayed, 10000u);
    EXPECT_EQ(gate_->textPlayed, kShort);
    // The late answer wrote nothing: only kCall's two files are there.
    EXPECT_EQ(Files().size(), 2);
}

TEST_F(SpeechDeadline, AnOutputThatTakesTheAudiosLengthIsInTime) {
    // Play now returns after the audio's length, within the allowed time of length plus margin, so
    // no error is raised.
    gate_->inTime = true;
    auto voice = Voice(kThaiFemale);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(voice->Speak(kCall));
    // It did take the audio's length, which is far longer than the margin.
    EXPECT_GT(SecondsSince(start), 3 * kMarginMs / 1e3);
    EXPECT_TRUE(gate_->returned);
    // Closed before Speak returned.
    EXPECT_TRUE(gate_->destroyed);
}

// Run by the test below in a process of its own: an output that never answers, then the end
// of the program.
TEST_F(SpeechDeadline, DISABLED_StalledForever) {
    // The first Speak gets the stalled output and throws. The second, on a new object, gets a
    // platform output and writes the folder's two files.
    EXPECT_THROW(Voice(kThaiFemale)->Speak(kShort), ESpeechError);
    Voice(kThaiFemale)->Speak(kShort);
    EXPECT_EQ(Files().size(), 2);
    gate_ = std::make_shared<TGate>(); // the fixture opens this one; the stalled gate stays shut
}

TEST(SpeechDeadlineExit, AStalledOutputDoesNotHoldUpTheProgramsEnd) {
    // Runs this same binary with only the disabled test, so its stalled output stays shut until
    // that process ends.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=SpeechDeadline.DISABLED_StalledForever")});
    // Allows 30 s; otherwise the child is killed and its output kept for the failure message.
    const bool ended = child.waitForFinished(30000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(ended) << "still running 30 s on:\n" << S(output);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << S(output);
    EXPECT_EQ(child.exitCode(), 0) << S(output);
    // The child's own summary must show one passed test, so the disabled test really ran rather
    // than being filtered out.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << S(output);
}

} // namespace

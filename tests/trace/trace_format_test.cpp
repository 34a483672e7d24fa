// Trace files of both versions: what is written reads back, and what cannot be read is named.
#include "trace/trace_format.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

const std::vector<PortAccess> Accesses = {
    {AccessKind::Write, 0x0E, 0, 0x378}, {AccessKind::Write, 0x03, AccessFaulted, 0x37A},
    {AccessKind::Read, 0x00, 0, 0x220},  {AccessKind::Wait, 0x00, 0, 2000},
    {AccessKind::Mark, 0x00, 0, 11},     {AccessKind::Write, 0xFF, 0x8001, 0xDEADBEEF},
};
const std::vector<uint64_t> Ticks = {0, 1, 2, 0x1122334455667788, 0xFFFFFFFFFFFFFFFF, 7};

TEST(TraceFormat, BothVersionsRoundTrip) {
    const TraceContents untimed = DecodeTrace(EncodeTrace(Accesses));
    EXPECT_EQ(untimed.Error, "");
    EXPECT_EQ(untimed.Accesses, Accesses);
    EXPECT_FALSE(untimed.Timed());

    const TraceContents timed = DecodeTrace(EncodeTrace(Accesses, Ticks, 3'000'000'000));
    EXPECT_EQ(timed.Error, "");
    EXPECT_EQ(timed.Accesses, Accesses);
    EXPECT_EQ(timed.Ticks, Ticks);
    EXPECT_EQ(timed.TicksPerSecond, 3'000'000'000u);
    EXPECT_TRUE(timed.Timed());
    // A clock not yet calibrated when the writer stopped: the accesses stand, the times do not.
    EXPECT_FALSE(DecodeTrace(EncodeTrace(Accesses, Ticks, 0)).Timed());
}

TEST(TraceFormat, LayoutIsLittleEndianAndFixed) {
    const PortAccess access{AccessKind::Write, 0xAB, 0x0201, 0x06050403};
    const std::vector<uint8_t> timed = EncodeTrace(std::span(&access, 1), std::vector<uint64_t>{0x0F0E0D0C0B0A0908}, 0x100);
    EXPECT_EQ(timed, (std::vector<uint8_t>{'C', '3', '5', '0', 'T', 'R', 'C', '2', 0x00, 0x01, 0, 0, 0, 0, 0, 0,
                                           1, 0xAB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
    EXPECT_EQ(EncodeTrace(std::span(&access, 1)),
              (std::vector<uint8_t>{'C', '3', '5', '0', 'T', 'R', 'C', '1', 1, 0xAB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
}

// A writer that reserves space ahead (and may die before it trims the file) leaves zeros.
TEST(TraceFormat, ZeroRecordsAfterTheLastOneAreUnusedSpace) {
    for (const bool timed : {false, true}) {
        std::vector<uint8_t> bytes = timed ? EncodeTrace(Accesses, Ticks, 1000) : EncodeTrace(Accesses);
        bytes.resize(bytes.size() + 4096, 0);
        const TraceContents read = DecodeTrace(bytes);
        EXPECT_EQ(read.Error, "");
        EXPECT_EQ(read.Accesses, Accesses);
    }
    // Such a writer stores its records one by one into the zeros: the same bytes as encoded.
    std::vector<uint8_t> stored(TimedHeaderSize + (Accesses.size() + 8) * TimedRecordSize, 0);
    PutTraceHeader(stored.data(), true, 1000);
    for (std::size_t i = 0; i < Accesses.size(); ++i) {
        StoreTimedRecord(stored.data() + TimedHeaderSize + i * TimedRecordSize, Accesses[i], Ticks[i]);
    }
    std::vector<uint8_t> encoded = EncodeTrace(Accesses, Ticks, 1000);
    encoded.resize(stored.size(), 0);
    EXPECT_EQ(stored, encoded);
}

TEST(TraceFormat, UnreadableTracesAreNamed) {
    const auto untimed = [](std::vector<uint8_t> tail) {
        std::vector<uint8_t> bytes(std::begin(TraceMagicUntimed), std::end(TraceMagicUntimed));
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const auto noted = [](uint8_t headerLength) {
        std::vector<uint8_t> bytes(std::begin(TraceMagicNoted), std::end(TraceMagicNoted));
        bytes.resize(48, 0);
        bytes[16] = headerLength;
        return bytes;
    };
    const struct {
        std::vector<uint8_t> Bytes;
        const char* Error;
    } cases[] = {
        {{}, "not a trace file"},
        {{'C', '3', '5', '0', 'T', 'R', 'C'}, "not a trace file"},
        {{'C', '3', '5', '0', 'T', 'R', 'C', '4', 1, 0, 0, 0, 0, 0, 0, 0}, "not a trace file"},
        {{'C', '3', '5', '0', 'T', 'R', 'C', '2', 1, 0, 0}, "ends inside its header"},
        {{'C', '3', '5', '0', 'T', 'R', 'C', '3', 1, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},  // its length cut
         "ends inside its header"},
        {noted(64), "ends inside its header"},
        {noted(40), "gives its length as 40 bytes"},
        {noted(16), "gives its length as 16 bytes"},
        {untimed({1, 0x0E, 0, 0, 0x78, 0x03, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}), "record 1 has an unknown kind 9"},
        {untimed({0, 0, 0, 0, 0, 0, 0, 0, 1, 0x0E, 0, 0, 0x78, 0x03, 0, 0}), "record 0 ends the trace, but data follows"},
        // A record cut off is the last one: data after it is not a cut.
        {untimed({0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "record 0 ends the trace, but data follows"},
    };
    for (const auto& c : cases) {
        const TraceContents read = DecodeTrace(c.Bytes);
        EXPECT_NE(read.Error.find(c.Error), std::string::npos) << read.Error;
        EXPECT_TRUE(read.Accesses.empty());
    }
}

// A writer stopped at any instant while storing its last record: the file ends inside it (a
// recorder that appends, or a copy cut short), or a mapped writer stored some of bytes 1 to 15
// and not yet the kind byte, with reserved zeros after. Every record before it reads, and the
// cut is reported when any of its bytes made it into the file.
TEST(TraceFormat, ALastRecordCutAtAnyByteLeavesTheRecordsBeforeIt) {
    const std::vector<uint64_t> ticks = {1, 2, 3, 4, 5, 0x0102030405060708};  // no zero byte in the last
    const TraceHeader header{1000, TraceFinished, "recorded here"};
    const struct {
        const char* Name;
        std::vector<uint8_t> Whole;
        std::size_t RecordSize;
    } versions[] = {
        {"version 1", EncodeTrace(Accesses), UntimedRecordSize},
        {"version 2", EncodeTrace(Accesses, ticks, 1000), TimedRecordSize},
        {"version 3", EncodeTrace(Accesses, ticks, header), TimedRecordSize},
    };
    const std::vector<PortAccess> before(Accesses.begin(), Accesses.end() - 1);
    for (const auto& v : versions) {
        const std::size_t last = v.Whole.size() - v.RecordSize;
        for (std::size_t k = 0; k < v.RecordSize; ++k) {
            SCOPED_TRACE(std::string(v.Name) + ", byte " + std::to_string(k));
            // The file ends after k bytes of the last record.
            const TraceContents ended = DecodeTrace(std::span(v.Whole).first(last + k));
            EXPECT_EQ(ended.Error, "");
            EXPECT_EQ(ended.Accesses, before);
            EXPECT_EQ(ended.LastRecordCut, k > 0);

            // Bytes 1 to k stored in place, the kind byte not yet; reserved zeros after.
            std::vector<uint8_t> torn(v.Whole.begin(), v.Whole.begin() + static_cast<std::ptrdiff_t>(last));
            torn.resize(v.Whole.size() + 4 * v.RecordSize, 0);
            const auto from = static_cast<std::ptrdiff_t>(last + 1);
            std::copy_n(v.Whole.begin() + from, k, torn.begin() + from);
            const TraceContents stored = DecodeTrace(torn);
            EXPECT_EQ(stored.Error, "");
            EXPECT_EQ(stored.Accesses, before);
            EXPECT_EQ(stored.LastRecordCut, k > 0);
            if (v.RecordSize == TimedRecordSize) {
                EXPECT_EQ(stored.Ticks.size(), before.size());
            }
            const std::vector<std::string> notes = TraceNotes(stored);
            EXPECT_EQ(!notes.empty() && notes.back().starts_with("the last record was cut"), k > 0);
        }
    }
}

TEST(TraceFormat, Version3CarriesTheRecordersNoteAndHowTheRecordingEnded) {
    const TraceHeader header{3'000'000'000, TraceFinished | TraceStoppedAtCap,
                             "no real port library: showing only\nclock: the time-stamp counter"};
    const std::vector<uint8_t> bytes = EncodeTrace(Accesses, Ticks, header);
    EXPECT_EQ(TraceHeaderSize(header), 96u);  // 32, then the note of 64 bytes
    EXPECT_EQ(bytes.size(), 96 + Accesses.size() * TimedRecordSize);
    const TraceContents read = DecodeTrace(bytes);
    EXPECT_EQ(read.Error, "");
    EXPECT_EQ(read.Version, 3);
    EXPECT_EQ(read.Accesses, Accesses);
    EXPECT_EQ(read.Ticks, Ticks);
    EXPECT_EQ(read.TicksPerSecond, 3'000'000'000u);
    EXPECT_EQ(read.Note, header.Note);
    EXPECT_EQ(TraceNotes(read), (std::vector<std::string>{
                                    "no real port library: showing only",
                                    "clock: the time-stamp counter",
                                    "recording stopped at the trace's size cap; the session went on unrecorded",
                                }));

    // Not finished by its writer (killed), stopped on an error, no note.
    const TraceContents killed = DecodeTrace(EncodeTrace(Accesses, Ticks, TraceHeader{1000, 0, ""}));
    EXPECT_EQ(killed.Error, "");
    ASSERT_EQ(TraceNotes(killed).size(), 1u);
    EXPECT_TRUE(TraceNotes(killed)[0].starts_with("the recording was not finished")) << TraceNotes(killed)[0];
    const TraceContents full =
        DecodeTrace(EncodeTrace(Accesses, Ticks, TraceHeader{1000, TraceFinished | TraceStoppedOnError, ""}));
    EXPECT_EQ(TraceNotes(full), std::vector<std::string>{"recording stopped: the trace file could not grow (a full "
                                                         "disk?); the session went on unrecorded"});
    // Versions 1 and 2 have nothing to say.
    EXPECT_TRUE(TraceNotes(DecodeTrace(EncodeTrace(Accesses, Ticks, 1000))).empty());
}

// A crafted note must not reach a terminal as commands: its controls come escaped, text stays.
TEST(TraceFormat, ANotesControlCharactersComeEscaped) {
    const struct {
        std::string Note, Shown;
    } cases[] = {
        {"clear \x1B[2J\x1B]0;title\x07", "clear \\x1B[2J\\x1B]0;title\\x07"},
        {"tab\tcr\rdel\x7F", "tab\\x09cr\\x0Ddel\\x7F"},
        {"C1 CSI \xC2\x9B" "31m", "C1 CSI \\xC2\\x9B31m"},        // U+009B, obeyed by some terminals
        {"raw CSI \x9B" "31m", "raw CSI \\x9B31m"},                // not UTF-8
        {"cut \xE2\x82", "cut \\xE2\\x82"},                       // a character cut short
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"C:\\Users\\J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x8C \xC2\xA0",  // text in any script stays
         "C:\\Users\\J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x8C \xC2\xA0"},
    };
    for (const auto& c : cases) {
        const TraceContents read = DecodeTrace(EncodeTrace(Accesses, Ticks, TraceHeader{1000, TraceFinished, c.Note}));
        EXPECT_EQ(TraceNotes(read), std::vector<std::string>{c.Shown}) << c.Shown;
    }
}

TEST(TraceFormat, FilesAreReadWhole) {
    const std::string path = std::filesystem::temp_directory_path() / ("c350trace-" + std::to_string(getpid()));
    ASSERT_EQ(WriteTraceFile(path, EncodeTrace(Accesses, Ticks, 1)), "");
    const TraceContents read = ReadTraceFile(path);
    EXPECT_EQ(read.Error, "");
    EXPECT_EQ(read.Ticks, Ticks);
    std::filesystem::remove(path);
    EXPECT_EQ(ReadTraceFile(path).Error, "cannot open " + path);
    std::ofstream(path) << "hello";
    EXPECT_EQ(ReadTraceFile(path).Error.rfind(path + ": not a trace file", 0), 0u);
    std::filesystem::remove(path);
}

}  // namespace

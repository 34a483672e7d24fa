// The mapped trace writer: its portable core over a file kept in memory (chunks, the cap, a
// file that cannot grow, the clean close), and its POSIX file, also in a process killed while
// it records.
#include "trace/mapped_trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/memory_trace_file.hpp"

namespace fs = std::filesystem;

namespace {

// Access i of a recording, every byte of it telling i apart.
PortAccess AccessNumber(uint64_t i) {
    return {i % 3 == 0 ? AccessKind::Read : AccessKind::Write, static_cast<uint8_t>(i * 7),
            static_cast<uint16_t>(i >> 8 & 0x7FFE), static_cast<uint32_t>(0x378 + i)};
}
uint64_t TicksOf(uint64_t i) { return 0x0101010101010101 + i * 3; }

const TraceHeader Header{1'000'000, 0, "recorded here"};  // 48 bytes with its note

// Whether `trace` holds exactly accesses 0 to count - 1, timed.
testing::AssertionResult HoldsTheFirst(const TraceContents& trace, uint64_t count) {
    if (!trace.Error.empty()) return testing::AssertionFailure() << trace.Error;
    if (trace.Accesses.size() != count || trace.Ticks.size() != count) {
        return testing::AssertionFailure() << trace.Accesses.size() << " records, not " << count;
    }
    for (uint64_t i = 0; i < count; ++i) {
        if (!(trace.Accesses[i] == AccessNumber(i)) || trace.Ticks[i] != TicksOf(i)) {
            return testing::AssertionFailure() << "record " << i << " is not what was stored";
        }
    }
    return testing::AssertionSuccess();
}

TEST(MappedTrace, ReadsAsATraceAtEveryInstantAcrossChunksAndIsCutAtTheClose) {
    MemoryFile file;
    MappedTraceWriter writer;
    ASSERT_TRUE(writer.Open(InMemory(file), Header, 0, 64));  // 64-byte chunks: the header and a record, then 4 a chunk
    for (uint64_t i = 0; i < 23; ++i) {
        EXPECT_EQ(writer.Append(AccessNumber(i), TicksOf(i)), 48 + 16 * i);
        const TraceContents now = DecodeTrace(file.Bytes);
        ASSERT_TRUE(HoldsTheFirst(now, i + 1)) << "after record " << i;
        EXPECT_EQ(now.Flags, 0u);  // not finished: as a killed writer leaves it
        EXPECT_EQ(now.Note, Header.Note);
    }
    EXPECT_EQ(file.Maps, 7u);
    EXPECT_EQ(file.Bytes.size(), 64u * 7);  // zeros ahead of the last record
    EXPECT_EQ(writer.Records(), 23u);

    writer.Close(2'000'000);
    EXPECT_FALSE(writer.Recording());
    EXPECT_EQ(file.Bytes.size(), 48u + 23 * 16);
    const TraceContents closed = DecodeTrace(file.Bytes);
    EXPECT_TRUE(HoldsTheFirst(closed, 23));
    EXPECT_EQ(closed.TicksPerSecond, 2'000'000u);
    EXPECT_EQ(closed.Flags, TraceFinished);
    EXPECT_FALSE(closed.LastRecordCut);
    EXPECT_EQ(writer.Append(AccessNumber(23), 0), MappedTraceWriter::NoRecord);
}

TEST(MappedTrace, StopsAtTheCapWithWholeRecordsAndAFileNoLargerThanIt) {
    const struct {
        uint64_t Cap;
        std::size_t Chunk;
        uint64_t Records;
    } cases[] = {
        {48 + 16 * 10, 64, 10},      // the cap at the end of a chunk's record
        {48 + 16 * 10 + 15, 64, 10}, // not a whole record more
        {48 + 16 * 3, 1024, 3},      // inside the first chunk
        {48, 64, 0},                 // the header only
        {20, 64, 0},                 // less than the header: the header all the same, nothing more
        {1 << 20, 1 << 16, 65533},   // larger chunks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("cap " + std::to_string(c.Cap) + ", chunk " + std::to_string(c.Chunk));
        MemoryFile file;
        MappedTraceWriter writer;
        ASSERT_TRUE(writer.Open(InMemory(file), Header, c.Cap, c.Chunk));
        uint64_t stored = 0;
        for (uint64_t i = 0; i < c.Records + 5; ++i) stored += writer.Append(AccessNumber(i), TicksOf(i)) != 0;
        EXPECT_EQ(stored, c.Records);
        EXPECT_EQ(writer.Records(), c.Records);
        EXPECT_EQ(writer.Stopped(), MappedTraceWriter::Stop::Cap);
        EXPECT_FALSE(writer.Recording());
        EXPECT_LE(file.Bytes.size(), std::max<uint64_t>(c.Cap, 48));
        const TraceContents trace = DecodeTrace(file.Bytes);
        EXPECT_TRUE(HoldsTheFirst(trace, c.Records));
        EXPECT_EQ(trace.Flags, TraceFinished | TraceStoppedAtCap);
        writer.Close(5);  // the file was finished at the cap; nothing changes
        EXPECT_EQ(DecodeTrace(file.Bytes).TicksPerSecond, Header.TicksPerSecond);
    }
}

TEST(MappedTrace, AFileThatCannotGrowEndsWithItsWholeRecords) {
    MemoryFile file;
    file.MapsAllowed = 3;
    MappedTraceWriter writer;
    ASSERT_TRUE(writer.Open(InMemory(file), Header, 0, 64));
    uint64_t stored = 0;
    for (uint64_t i = 0; i < 20; ++i) stored += writer.Append(AccessNumber(i), TicksOf(i)) != 0;
    EXPECT_EQ(stored, 9u);  // 1 + 4 + 4 in the three chunks there were
    EXPECT_EQ(writer.Stopped(), MappedTraceWriter::Stop::Error);
    EXPECT_EQ(file.Bytes.size(), 48u + 9 * 16);
    const TraceContents trace = DecodeTrace(file.Bytes);
    EXPECT_TRUE(HoldsTheFirst(trace, 9));
    EXPECT_EQ(trace.Flags, TraceFinished | TraceStoppedOnError);

    // Not even the first chunk: no trace at all.
    MemoryFile none;
    none.MapsAllowed = 0;
    MappedTraceWriter closed;
    EXPECT_FALSE(closed.Open(InMemory(none), Header, 0, 64));
    EXPECT_TRUE(none.Discarded);  // no empty file left to pass for a trace
    EXPECT_FALSE(closed.Recording());
    EXPECT_EQ(closed.Append(AccessNumber(0), 0), MappedTraceWriter::NoRecord);
}

TEST(MappedTrace, MarksTheLastRecordFaultedAfterTheViewMoved) {
    MemoryFile file;
    MappedTraceWriter writer;
    ASSERT_TRUE(writer.Open(InMemory(file), Header, 0, 64));
    uint64_t first = 0, last = 0;
    for (uint64_t i = 0; i < 6; ++i) (i == 0 ? first : last) = writer.Append(AccessNumber(i), TicksOf(i));
    writer.MarkFaulted(last);
    writer.MarkFaulted(first);  // in a chunk no longer mapped: left alone
    writer.MarkFaulted(MappedTraceWriter::NoRecord);
    const TraceContents trace = DecodeTrace(file.Bytes);
    ASSERT_EQ(trace.Accesses.size(), 6u);
    EXPECT_EQ(trace.Accesses[5].Flags, AccessNumber(5).Flags | AccessFaulted);
    EXPECT_EQ(trace.Accesses[0].Flags, AccessNumber(0).Flags);

    MappedTraceWriter unopened;  // no file: nothing recorded, nothing to close
    EXPECT_EQ(unopened.Append(AccessNumber(0), 0), MappedTraceWriter::NoRecord);
    unopened.Close(1);
}

// The flusher makes the stores durable about every period, on its own thread, while the
// writer goes on, and once more when it ends (after the file is finished).
TEST(MappedTrace, AFlusherFlushesEveryPeriodWhileTheWriterGoesOn) {
    MemoryFile file;
    MappedTraceWriter writer;
    ASSERT_TRUE(writer.Open(InMemory(file), Header, 0, 4096));
    {
        TraceFlusher flusher(writer.SharedFile(), 5);
        for (uint64_t i = 0; file.Flushes < 3; ++i) {
            ASSERT_NE(writer.Append(AccessNumber(i % 100000), TicksOf(i)), 0u);
            if (i % 1000 == 999) usleep(1000);
        }
        writer.Close(1);
        EXPECT_EQ(writer.SharedFile(), nullptr);  // the flusher holds the file now
    }
    EXPECT_GE(file.Flushes, 4);
    EXPECT_TRUE(file.Finished);
}

// ---- The POSIX file ----

class PosixTrace : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("c350trace-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static std::size_t Page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

    fs::path dir_;
};

TEST_F(PosixTrace, WritesAFileThatReadsBackAndNeverOverwritesOne) {
    int error = 0;
    std::unique_ptr<TraceFile> file = CreatePosixTraceFile(Path("a.trace"), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Granularity(), Page());
    MappedTraceWriter writer;
    ASSERT_TRUE(writer.Open(std::move(file), Header, 0, 2 * Page()));
    constexpr uint64_t Count = 5000;  // about 40 chunks
    for (uint64_t i = 0; i < Count; ++i) ASSERT_NE(writer.Append(AccessNumber(i), TicksOf(i)), 0u);
    EXPECT_TRUE(HoldsTheFirst(ReadTraceFile(Path("a.trace")), Count));  // while it is open
    writer.Close(7);
    EXPECT_EQ(fs::file_size(Path("a.trace")), 48 + 16 * Count);
    const TraceContents trace = ReadTraceFile(Path("a.trace"));
    EXPECT_TRUE(HoldsTheFirst(trace, Count));
    EXPECT_EQ(trace.TicksPerSecond, 7u);
    EXPECT_EQ(trace.Flags, TraceFinished);

    EXPECT_FALSE(CreatePosixTraceFile(Path("a.trace"), error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_FALSE(CreatePosixTraceFile(Path("no-such-folder/a.trace"), error));
    EXPECT_EQ(error, ENOENT);
}

// A file the system will not let grow (here the process's file size limit, as a full disk
// would): recording stops there and the file ends with its whole records, never inside one.
// SIGXFSZ keeps its default action, which ends the process, as in LCDd: the writer never asks
// for a chunk past the limit. A limit below the first chunk fails the start and leaves no file.
TEST_F(PosixTrace, AFileThatCannotGrowStopsWholeAndTheProcessGoesOn) {
    const std::string path = Path("limited.trace"), unstarted = Path("unstarted.trace");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{10 * Page() + 100, 10 * Page() + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        int error = 0;
        MappedTraceWriter none;
        if (none.Open(CreatePosixTraceFile(unstarted, error), Header, 0, 16 * Page())) _exit(4);
        if (none.Failure().find("file size limit") == std::string::npos) _exit(5);
        MappedTraceWriter writer;
        if (!writer.Open(CreatePosixTraceFile(path, error), Header, 0, 4 * Page())) _exit(2);
        for (uint64_t i = 0; writer.Append(AccessNumber(i), TicksOf(i)) != 0; ++i) {
        }
        if (writer.Failure().find("file size limit") == std::string::npos) _exit(6);
        _exit(writer.Stopped() == MappedTraceWriter::Stop::Error ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
    EXPECT_FALSE(fs::exists(unstarted));
    const uint64_t records = (8 * Page() - 48) / 16;  // two chunks of 4 pages; the third could not be had
    EXPECT_EQ(fs::file_size(path), 48 + 16 * records);
    const TraceContents trace = ReadTraceFile(path);
    EXPECT_TRUE(HoldsTheFirst(trace, records));
    EXPECT_EQ(trace.Flags, TraceFinished | TraceStoppedOnError);
}

// A recording process killed (SIGKILL) at various instants: every record it stored reads back,
// at least as many as it had said it stored, and at most one more was cut.
TEST_F(PosixTrace, ARecorderKilledMidRecordingLeavesEveryRecordItStored) {
    for (const int delayUs : {0, 200, 1000, 3000, 10000}) {
        SCOPED_TRACE("killed " + std::to_string(delayUs) + " us after it said so");
        const std::string path = Path(("killed-" + std::to_string(delayUs) + ".trace").c_str());
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(said[0]);
            int error = 0;
            MappedTraceWriter writer;
            if (!writer.Open(CreatePosixTraceFile(path, error), Header, 0, 16 * Page())) _exit(2);
            for (uint64_t i = 0;; ++i) {
                if (writer.Append(AccessNumber(i), TicksOf(i)) == 0) _exit(3);
                if (i + 1 == 20000) {
                    const uint64_t stored = i + 1;
                    if (write(said[1], &stored, sizeof stored) != sizeof stored) _exit(4);
                }
            }
        }
        close(said[1]);
        uint64_t stored = 0;
        ASSERT_EQ(read(said[0], &stored, sizeof stored), static_cast<ssize_t>(sizeof stored));
        close(said[0]);
        usleep(static_cast<useconds_t>(delayUs));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the recorder ended otherwise: " << status;

        const TraceContents trace = ReadTraceFile(path);
        ASSERT_EQ(trace.Error, "");
        EXPECT_GE(trace.Accesses.size(), stored);
        EXPECT_TRUE(HoldsTheFirst(trace, trace.Accesses.size()));
        EXPECT_EQ(trace.Flags, 0u);  // never finished
        EXPECT_EQ(TraceNotes(trace).front(), Header.Note);
    }
}

}  // namespace

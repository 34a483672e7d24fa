// Power-up, shut-down and the start-up picture, from the host's side of the real DLL.
#include <algorithm>

#include "tests/expected_sequences.hpp"
#include "tests/win32/host_fixture.hpp"

namespace {

using PowerHostTest = HostTest;

// The first LCD_Init after a load sends the start-up picture with the power-up (21 commands, 10299
// data bytes), while every later one, even after LCD_CleanUp, sends only the plain power-up (16
// commands, 41 data bytes).
TEST_F(PowerHostTest, FirstPowerUpShowsThePictureOncePerLoad) {
    driver->Call("LCD_Init", {});
    const auto first = SentSince(0);
    EXPECT_EQ(first, expected::PowerUpWithPicture(StartupPicture));
    EXPECT_EQ(expected::CountOf(first, 'C'), 21u);
    EXPECT_EQ(expected::CountOf(first, 'D'), 10299u);

    // Mark notes where the record ends now, so SentSince compares only what the next call sent.
    std::size_t from = Mark();
    driver->Call("LCD_Init", {});
    EXPECT_EQ(SentSince(from), expected::PowerUp());
    driver->Call("LCD_CleanUp", {});
    from = Mark();
    driver->Call("LCD_Init", {});
    const auto again = SentSince(from);
    EXPECT_EQ(again, expected::PowerUp());
    EXPECT_EQ(expected::CountOf(again, 'C'), 16u);
    EXPECT_EQ(expected::CountOf(again, 'D'), 41u);

    driver.reset();  // unloaded first: a new load starts from the constant initial state
    driver = std::make_unique<Driver>();
    from = Mark();
    driver->Call("LCD_Init", {});
    EXPECT_EQ(SentSince(from), expected::PowerUpWithPicture(StartupPicture));
}

// A first power-up at width 97 uses up the load's one picture: going back to 98 does not bring it
// back.
TEST_F(PowerHostTest, NoPictureWhenTheFirstPowerUpIsNotAtFullSize) {
    SetIOPropertys({.width = 97});
    std::size_t from = Mark();
    driver->Call("LCD_Init", {});
    EXPECT_EQ(SentSince(from), expected::PowerUp());

    SetIOPropertys({.width = 98});
    from = Mark();
    driver->Call("LCD_Init", {});
    EXPECT_EQ(SentSince(from), expected::PowerUp());
}

TEST_F(PowerHostTest, UpperLinesAndContrastComeFromTheStoredSettings) {
    SetIOPropertys({.upperLines = 1, .contrastEnabled = 1, .contrastLevel = 0x80});
    const std::size_t from = Mark();
    driver->Call("LCD_Init", {});
    const std::vector<PortAccess> accesses = Accesses();
    std::vector<int> data;
    // Takes the first three writes to the data port 0x378 after the mark and skips every other
    // access.
    for (std::size_t i = from; i < accesses.size() && data.size() < 3; ++i) {
        if (accesses[i].Kind == AccessKind::Write && accesses[i].Port == 0x378) data.push_back(accesses[i].Value);
    }
    EXPECT_EQ(data, (std::vector<int>{0x0C, 0x0E, 0xFE}));
    const auto sent = SentSince(from);
    // Finds the contrast command and then checks the two data bytes that follow it.
    const auto contrast = std::find(sent.begin(), sent.end(), "C 81");
    ASSERT_NE(contrast, sent.end());
    EXPECT_EQ(std::vector<std::string>(contrast, contrast + 3), (std::vector<std::string>{"C 81", "D 20", "D 05"}));
}

TEST_F(PowerHostTest, ShutDownSequenceEndsWithThePlainRegisterWrites) {
    for (const uint32_t upperLines : {0u, 1u}) {
        SCOPED_TRACE(upperLines);
        SetIOPropertys({.portText = "278", .upperLines = upperLines});
        const std::size_t from = Mark();
        driver->Call("LCD_CleanUp", {});
        // upperLines 1 gives line bits 0xF0 and 0 gives 0x00, and both the decoded sequence and
        // the last port write carry them.
        const uint8_t lineBits = upperLines ? 0xF0 : 0x00;
        EXPECT_EQ(SentSince(from, 0x278), expected::ShutDown(lineBits));
        const std::vector<PortAccess> accesses = Accesses();
        ASSERT_GE(accesses.size(), 2u);
        // 0x27A is the base port 0x278 plus 2, and this write comes second to last, before the
        // line bits go to the base port.
        EXPECT_EQ(accesses[accesses.size() - 2], (PortAccess{AccessKind::Write, 0x03, 0, 0x27A}));
        EXPECT_EQ(accesses.back(), (PortAccess{AccessKind::Write, lineBits, 0, 0x278}));
    }
}

}  // namespace

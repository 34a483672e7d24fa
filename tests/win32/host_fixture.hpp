// A fresh load of the real driver for every test, with the stand-in's log emptied.
#pragma once
#include <array>
#include <memory>

#include "tests/win32/harness.hpp"

// The packed start-up picture the DLL carries, from the same generated source.
inline const std::array<uint8_t, 10251> StartupPicture = {
#include "controller/startup_picture_data.inc"
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        Standin::Get().Reset();
        driver = std::make_unique<Driver>();
        ASSERT_NE(driver->Module(), nullptr);
    }
    void TearDown() override {
        Standin::Get().Reset();  // no fault mode or callback survives into the next test
        driver.reset();
    }

    struct Settings {
        const char* portText = "378";
        int32_t ioDelay = 0;
        uint32_t width = 98, height = 67, upperLines = 0, contrastEnabled = 0, contrastLevel = 0;
    };
    CallReport SetIOPropertys(const Settings& s) {
        return driver->Call("LCD_SetIOPropertys",
                            {Arg(s.portText), 0xA5A5A5A5, static_cast<uint32_t>(s.ioDelay),
                             0xA5A5A5A5, 0xA5A5A5A5, s.width, s.height, s.upperLines, 0xA5A5A5A5,
                             s.contrastEnabled, s.contrastLevel, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5});
    }
    static std::size_t Mark() { return Standin::Get().Log().Count; }
    static std::vector<PortAccess> Accesses() { return Standin::Get().Accesses(); }

    std::unique_ptr<Driver> driver;
};

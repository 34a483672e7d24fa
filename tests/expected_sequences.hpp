// The controller sequences as the panel must receive them, written out by hand from the
// controller's command list (not computed from the driver's tables), for the native tests and
// the tests of the real DLL alike. Items read as the link decoder describes them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace expected {

// LCD_Init up to the point where the start-up picture may come.
inline const std::vector<std::string> PowerUpBeforePicture = {
    "data-register 0C", "wait 1", "data-register 0E", "wait 1",
    "C 94", "C D1", "C 20", "D 07", "C CA", "D 10", "C F7", "D 28", "D 2C", "D 05",
    "C A7", "C D6", "C 81", "D 00", "D 00", "C F2", "D 0D", "D 06",
    "C CE", "D 00", "D 02", "D 04", "D 06", "D 09", "D 0B", "D 0D", "D 0F",
            "D 00", "D 02", "D 04", "D 06", "D 09", "D 0B", "D 0D", "D 0F",
            "D 00", "D 04", "D 0B", "D 0F",
    "C BB", "D 01"};

// LCD_Init after the place of the start-up picture.
inline const std::vector<std::string> PowerUpAfterPicture = {
    "C BC", "D 00", "D 00", "D 01",
    "C 15", "D 03", "D 64", "wait 1",
    "C 75", "D 00", "D 42", "wait 1",
    "C 8E", "D 00", "D 00", "D 67", "D 4F",
    "C AF"};

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string Data(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "D %02X", value);
    return text;
}

// The start of LCD_SendToGfxMemory: the display mode ("C A6" or "C A7"), the column window in
// controller columns (the panel's column + 3), the row window, and the memory write.
inline std::vector<std::string> FrameWindow(const char* mode, int firstColumn, int lastColumn, int firstRow,
                                            int lastRow) {
    return {mode, "C 15", Data(uint8_t(firstColumn)), Data(uint8_t(lastColumn)), "wait 1",
            "C 75", Data(uint8_t(firstRow)), Data(uint8_t(lastRow)), "wait 1", "C 5C"};
}

// The pixels of the rectangle (x1, y1) to (x2, y2), row by row, from a buffer with rows of
// `stride` pixels.
inline std::vector<std::string> Pixels(std::span<const uint8_t> buffer, int x1, int y1, int x2, int y2,
                                       int stride = 98) {
    std::vector<std::string> sent;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) sent.push_back(Data(buffer[std::size_t(y * stride + x)]));
    return sent;
}

// LCD_Init with the contrast disabled, without the picture.
inline std::vector<std::string> PowerUp() { return Join(PowerUpBeforePicture, PowerUpAfterPicture); }

// The start-up picture's part of the first LCD_Init, for the packed bytes `picture`.
inline std::vector<std::string> Picture(std::span<const uint8_t> picture) {
    std::vector<std::string> sent = {"C BC", "D 00", "D 01", "D 02",
                                     "C 15", "D 00", "D 32", "wait 1",
                                     "C 75", "D 00", "D 4F", "wait 1", "C 5C"};
    for (const uint8_t byte : picture) sent.push_back(Data(byte));
    sent.insert(sent.end(), {"C AF", "wait 2000"});
    return sent;
}

// LCD_Init with the picture.
inline std::vector<std::string> PowerUpWithPicture(std::span<const uint8_t> picture) {
    return Join(Join(PowerUpBeforePicture, Picture(picture)), PowerUpAfterPicture);
}

// LCD_CleanUp, ending with the upper lines as `lineBits` sets them.
inline std::vector<std::string> ShutDown(uint8_t lineBits) {
    char last[24];
    std::snprintf(last, sizeof last, "data-register %02X", lineBits);
    return {"C AE", "C 95", "C D2", "C 20", "D 00", "C D6", "C 81", "D 00", "D 00",
            "control-register 03", last};
}

// Command and data bytes in a decoded sequence.
inline std::size_t CountOf(const std::vector<std::string>& sent, char kind) {
    std::size_t count = 0;
    for (const std::string& item : sent) count += item.size() == 4 && item[0] == kind && item[1] == ' ';
    return count;
}

}  // namespace expected

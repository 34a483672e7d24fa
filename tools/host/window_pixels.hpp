// Reading a window back, for our Windows programs that check or picture one: the monitor's
// window (its pixels and its status lines) in the tests and in `make demo`'s out/monitor.png.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "decoder/image.hpp"

// The top-left `width` x `height` of a window's client area, read from its device context.
inline Image ReadWindowPixels(HWND window, int width, int height) {
    HDC source = GetDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
    GdiFlush();
    Image image(width, height);
    const uint32_t* pixel = static_cast<const uint32_t*>(bits);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++pixel) {
            image.Set(x, y, {uint8_t(*pixel >> 16), uint8_t(*pixel >> 8), uint8_t(*pixel)});
        }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    return image;
}

inline SIZE ClientSize(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}

// The text of a window's child controls numbered from `firstId` on, in UTF-8, until one is
// missing: the monitor's status lines.
inline std::vector<std::string> WindowLines(HWND window, int firstId) {
    std::vector<std::string> lines;
    for (int id = firstId; HWND line = GetDlgItem(window, id); ++id) {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(line)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(line, text.data(), static_cast<int>(text.size()))));
        std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                                      nullptr, 0, nullptr, nullptr)),
                         '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
        lines.push_back(utf8);
    }
    return lines;
}

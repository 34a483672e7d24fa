#include "tools/bridge/usb_serial_ports.hpp"

#include <windows.h>

#include <setupapi.h>

#include "tools/monitor/wide_text.hpp"

namespace {

// The Ports (COM & LPT) device class.
constexpr GUID PortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A text property of the device (the first string of a list), or empty.
std::wstring Property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr)) {
        return {};
    }
    return (type == REG_SZ || type == REG_MULTI_SZ) ? std::wstring(text) : std::wstring();
}

bool StartsWith(const std::wstring& text, const wchar_t* start) {
    return _wcsnicmp(text.c_str(), start, wcslen(start)) == 0;
}

}  // namespace

std::vector<UsbSerialPort> UsbSerialPorts() {
    std::vector<UsbSerialPort> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        const std::wstring enumerator = Property(devices, device, SPDRP_ENUMERATOR_NAME);
        const std::wstring hardwareId = Property(devices, device, SPDRP_HARDWAREID);
        const bool usb = lstrcmpiW(enumerator.c_str(), L"USB") == 0 || lstrcmpiW(enumerator.c_str(), L"FTDIBUS") == 0 ||
                         StartsWith(hardwareId, L"USB\\") || StartsWith(hardwareId, L"FTDIBUS\\");
        if (!usb) continue;
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t), type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                               ERROR_SUCCESS &&
                           type == REG_SZ && StartsWith(name, L"COM");
        RegCloseKey(key);
        if (named) ports.push_back({Utf8(name), Utf8(hardwareId)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

#include "tools/bridge/usb_serial_ports.hpp"

#include <windows.h>

#include <setupapi.h>

#include "text/windows_text.hpp"

namespace {

// The Ports (COM & LPT) device class.
constexpr GUID PortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

bool StartsWith(const std::wstring& text, const wchar_t* start) {
    return _wcsnicmp(text.c_str(), start, wcslen(start)) == 0;
}

// The Device Manager's name for the device, or its description; empty when it has neither.
std::string Described(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    for (const DWORD property : {DWORD{SPDRP_FRIENDLYNAME}, DWORD{SPDRP_DEVICEDESC}}) {
        wchar_t text[256] = {};
        DWORD type = 0;
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                              sizeof text - sizeof(wchar_t), nullptr) &&
            type == REG_SZ && text[0] != L'\0') {
            return Utf8(text);
        }
    }
    return {};
}

}  // namespace

std::vector<SerialPortName> UsbSerialPorts() {
    std::vector<SerialPortName> ports;
    HDEVINFO devices = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        // The instance id starts with the enumerator's name: "USB\VID_1A86&PID_7523\5&2C1A&0&2".
        wchar_t instance[512] = {};
        if (!SetupDiGetDeviceInstanceIdW(devices, &device, instance, 511, nullptr)) continue;
        const bool usb = StartsWith(instance, L"USB\\") || StartsWith(instance, L"FTDIBUS\\");
        if (!usb) continue;
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t), type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                               ERROR_SUCCESS &&
                           type == REG_SZ && StartsWith(name, L"COM");
        RegCloseKey(key);
        if (named) ports.push_back({Utf8(name), Described(devices, device)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

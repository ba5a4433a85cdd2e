// On Windows the port names are the system's own devices. Under Wine they lead where the
// registry's HKLM\Software\Wine\Ports maps them, or where Wine chose itself.
#include <windows.h>

#include <string>

#include "platform.h"

namespace qvcard {

namespace {

constexpr const char* kWinePortsKey = "Software\\Wine\\Ports";
constexpr const char* kWinePorts = "HKLM\\Software\\Wine\\Ports";

bool Under_Wine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// The Unix path the registry maps a port name to under Wine; empty where it maps none.
std::string Wine_Port_Mapping(const std::string& name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWinePortsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    char value[1024] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG r = ::RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(value), &size);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
    return std::string(value);
}

enum class UnixFile { Missing, Folder, Plain, Other };

// What stands at a Unix path, seen through Wine's own translation of Unix paths.
UnixFile Unix_File_Kind(const std::string& unixPath) {
    using To_Dos = WCHAR*(CDECL*)(const char*);
    const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    const auto toDos = kernel32 ? reinterpret_cast<To_Dos>(reinterpret_cast<void*>(
                                      ::GetProcAddress(kernel32, "wine_get_dos_file_name")))
                                : nullptr;
    WCHAR* dos = toDos ? toDos(unixPath.c_str()) : nullptr;
    if (!dos) return UnixFile::Other;
    // Asked as \\?\Z:\..., so that a file named like a device ("com3") is not taken for it.
    std::wstring literal = dos;
    ::HeapFree(::GetProcessHeap(), 0, dos);
    if (literal.size() > 1 && literal[1] == L':') literal = L"\\\\?\\" + literal;
    const DWORD attributes = ::GetFileAttributesW(literal.c_str());
    const DWORD error = ::GetLastError();
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? UnixFile::Missing
                                                                              : UnixFile::Other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return UnixFile::Folder;
    // Wine gives a device (a tty) no attributes at all: what has them is a file.
    return UnixFile::Plain;
}

// "Access is denied (Windows error 5)"
std::string Error_Text(DWORD code) {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return (s.empty() ? "" : s + " ") + "(Windows error " + std::to_string(code) + ")";
}

// Wine reads the mapping when it starts.
std::string Map_Advice(const std::string& name) {
    return "map " + name + " to the reader's device (wine reg add '" + kWinePorts + "' /v " + name +
           " /d /dev/ttyUSB0 /f; then wineserver -k)";
}

// Under Wine, where a port's mapping leads when that is nowhere a reader can be; empty when
// it leads to a device, or there is none.
std::string Wine_Mapping_Problem(const std::string& name, const std::string& mapped) {
    if (mapped.empty()) return "";
    const std::string leads = name + " leads to " + mapped + " (" + kWinePorts + ")";
    switch (Unix_File_Kind(mapped)) {
        case UnixFile::Missing:
            return leads + ", which does not exist: plug the reader in or start its emulator " +
                   "there, or " + Map_Advice(name);
        case UnixFile::Folder:
            return leads + ", a folder: " + Map_Advice(name);
        case UnixFile::Plain:
            return leads + ", a plain file: " + Map_Advice(name);
        case UnixFile::Other:
            break;
    }
    return "";
}

}  // namespace

PortDevice Find_Device(const qv::PortDirectoryEntry& entry) {
    PortDevice d;
    d.path = entry.DevicePath;
    d.usb = d.path.rfind("\\\\.\\QvUsbReader", 0) == 0;
    return d;
}

bool Use_Device(const qv::PortDirectoryEntry&, const std::string&, std::string* error) {
    *error = "--device is for Linux; on Windows the ports are the system's COM1-COM4 and the "
             "USB reader's driver: choose one with --port";
    return false;
}

bool Device_Exists(const PortDevice&) {
    return true;  // only opening it tells
}

std::string Device_Problem(const std::string& path, bool usb) {
    const bool wine = !usb && Under_Wine();
    const std::string mapped = wine ? Wine_Port_Mapping(path) : "";
    // Wine opens a port whose mapping leads nowhere, and only its settings then fail: the
    // mapping is what to mend.
    std::string problem = wine ? Wine_Mapping_Problem(path, mapped) : "";
    if (!problem.empty()) return problem;
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (missing && wine && mapped.empty())
            return "Wine has no " + path + ": nothing in " + kWinePorts + " names its device; " +
                   Map_Advice(path);
        if (missing && wine)
            return "Wine has no " + path + " yet: it reads " + kWinePorts +
                   " when it starts (wineserver -k ends it)";
        if (missing)
            return usb ? "there is no USB reader: is it plugged in, and its driver installed?"
                       : "there is no such port on this computer (the Device Manager lists "
                         "its COM ports)";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return "busy: another program has it open";
        return "it does not open: " + Error_Text(error);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!usb && !::GetCommState(h, &dcb)) {
        problem =
            "it opens, but refuses the settings of a serial port: " + Error_Text(::GetLastError()) +
            "; it is no serial port that works";
        if (!mapped.empty()) problem += " (" + path + " leads to " + mapped + ")";
    } else if (wine && mapped.empty()) {
        // The trap of a new prefix: the port works, but it is the machine's own serial port.
        problem = "Wine gave " + path + " a device of its own choosing, as nothing in " +
                  kWinePorts + " names one (a new Wine prefix gives COM1 the machine's " +
                  "/dev/ttyS0): " + Map_Advice(path);
    }
    ::CloseHandle(h);
    return problem;
}

const char* Devices_Help() {
    return "Devices: COM1-COM4 are the Windows ports of those names, the USB reader the device\n"
           "\\\\.\\QvUsbReader-0 of its driver. Under Wine, COM1-COM4 lead where\n"
           "HKLM\\Software\\Wine\\Ports maps them (a new Wine prefix gives COM1 the machine's\n"
           "/dev/ttyS0).\n";
}

}  // namespace qvcard

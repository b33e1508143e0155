// Sends a console event that ends programs (the console window closed, the user's logoff, the
// system's shutdown) to a running program, the way the system itself delivers it: a new thread in
// that program, started at the system's control routine with the event as its argument. The
// program's handlers run on that thread; the routine returns once one of them has returned.
// Windows only (the end-to-end tests run it under wine).
//
//   console_event_probe <program file> close|logoff|shutdown
//
// The program is found by the full path of the file it runs from (compared without regard to
// case). Exit code 0 when the routine returned within 20 seconds, 1 while it was still held then,
// 2 when no program runs from that file, 3 when the event could not be sent.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

DWORD processRunningFrom(const std::string& file) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    DWORD found = 0;
    PROCESSENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more && found == 0; more = ::Process32Next(snapshot, &entry)) {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;
        char path[MAX_PATH * 2];
        DWORD size = sizeof path;
        if (::QueryFullProcessImageNameA(process, 0, path, &size) && lower(path) == lower(file))
            found = entry.th32ProcessID;
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

// The base address of a module (by its file name) in another process; null when it has none.
BYTE* moduleBase(DWORD processId, const std::string& moduleName) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
    if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
    BYTE* base = nullptr;
    MODULEENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32First(snapshot, &entry); more && base == nullptr; more = ::Module32Next(snapshot, &entry))
        if (lower(entry.szModule) == lower(moduleName)) base = entry.modBaseAddr;
    ::CloseHandle(snapshot);
    return base;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 3;
    const std::string eventName = argv[2];
    const DWORD event = eventName == "close"    ? CTRL_CLOSE_EVENT
                        : eventName == "logoff" ? CTRL_LOGOFF_EVENT
                                                : CTRL_SHUTDOWN_EVENT;
    const DWORD processId = processRunningFrom(argv[1]);
    if (processId == 0) {
        std::printf("no process runs from %s\n", argv[1]);
        return 2;
    }

    // The routine lives in the module that kernel32 forwards it to; the same offset in the
    // other process's copy of that module.
    FARPROC routine = ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
    HMODULE module = nullptr;
    char modulePath[MAX_PATH];
    if (routine == nullptr ||
        !::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(routine), &module) ||
        ::GetModuleFileNameA(module, modulePath, sizeof modulePath) == 0) {
        std::printf("no control routine here\n");
        return 3;
    }
    const char* moduleName = std::strrchr(modulePath, '\\') ? std::strrchr(modulePath, '\\') + 1 : modulePath;
    BYTE* remoteBase = moduleBase(processId, moduleName);
    HANDLE process = ::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                       PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                                   FALSE, processId);
    if (remoteBase == nullptr || process == nullptr) {
        std::printf("cannot reach process %lu\n", static_cast<unsigned long>(processId));
        return 3;
    }
    auto remoteRoutine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        remoteBase + (reinterpret_cast<BYTE*>(routine) - reinterpret_cast<BYTE*>(module)));
    HANDLE thread = ::CreateRemoteThread(process, nullptr, 0, remoteRoutine,
                                         reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        std::printf("cannot start the control routine (error %lu)\n", ::GetLastError());
        return 3;
    }
    const bool returned = ::WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0;
    std::printf(returned ? "the control routine returned\n" : "the control routine is still held\n");
    return returned ? 0 : 1;
}

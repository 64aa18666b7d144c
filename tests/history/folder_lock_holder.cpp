// Holds the lock of a history folder for the Windows tests, as a second process:
//   folder_lock_holder.exe FOLDER HOLD_MS run|save
// Writes H (held) or N (not) to standard output, then holds the lock (saying that it holds it
// for its run or for a save) for HOLD_MS milliseconds, or with 0 until its standard input ends.

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "history/folder_lock.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    ledsign::history::FolderLock lock(std::wstring_view(argv[3]) == L"save"
                                          ? ledsign::history::HoldFor::Save
                                          : ledsign::history::HoldFor::Run);
    const char status = lock.TryLock(argv[1]) == ledsign::history::LockStatus::Held ? 'H' : 'N';
    DWORD count = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &status, 1, &count, nullptr);
    const long holdFor = std::wcstol(argv[2], nullptr, 10);
    if (holdFor > 0) {
        ::Sleep(static_cast<DWORD>(holdFor));
    } else {
        char ignored;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &count, nullptr) &&
               count > 0) {
        }
    }
    return 0;
}

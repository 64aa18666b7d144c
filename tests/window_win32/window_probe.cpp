// Looks at the editor's window from another program, the way an accessibility tool does,
// through the system's own window functions: for the tests that drive ledsign-editor.exe
// under wine (editor_wine_test.cpp). It prints, one line each:
//
//   window visible=0|1 enabled=0|1 client=WxH focus=ID frame=X,Y,W,H
//   control ID class=NAME visible=0|1 rect=X,Y,W,H screen=X,Y,W,H text="..." index=N count=N
//           pos=N
//   item ID N "TEXT"
//   box caption="..." text="..." frame=X,Y,W,H
//
// for the editor's window (found by its window class), each of its controls (rect: in the
// client area of its parent; screen: where it is on the screen), each item of its lists, and
// each message box of the editor's thread. Texts are UTF-8, with \", \\ and \xHH for bytes
// outside printable ASCII.
//
//   window_probe.exe dump         prints the above
//   window_probe.exe summary      the same without the item lines
//   window_probe.exe slide ID POS puts slider ID at POS, as a program may, unseen by the
//                                 window
//   window_probe.exe select ID N  shows item N in list ID, the same way
//   window_probe.exe endsession   ends the session for the window as the system does at
//                                 log-off: WM_QUERYENDSESSION, WM_ENDSESSION, then the
//                                 process is ended (which the system may do at once)
//   window_probe.exe close ID KEY closes the opened drop-down list of control ID the way KEY
//                                 (enter, f4, alt+up, alt+down, escape, outside: a click
//                                 outside) closes it on Windows: the key to the list, then the
//                                 notifications Windows sends for it, each to the window
//                                 (wine sends others for some keys)

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kEditorClass[] = L"LedSignEditorWindow";

std::string Escaped(const std::wstring& text) {
    std::string utf8(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                                                    static_cast<int>(text.size()),
                                                                    nullptr, 0, nullptr, nullptr)),
                     '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr);
    std::string escaped;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped.push_back('\\');
            escaped.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7F) {
            escaped.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
            escaped.append(hex);
        }
    }
    return escaped;
}

std::wstring TextOf(HWND window) {
    // WM_GETTEXT reaches a window of another process too.
    const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got = ::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                    reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

HWND FindEditor() {
    return ::FindWindowW(kEditorClass, nullptr);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM items) {
    const std::wstring className = ClassOf(control);
    const int id = ::GetDlgCtrlID(control);
    RECT rect;
    ::GetWindowRect(control, &rect);
    const RECT screen = rect;
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    std::printf("control %d class=%s visible=%d rect=%ld,%ld,%ld,%ld screen=%ld,%ld,%ld,%ld "
                "text=\"%s\"",
                id, Escaped(className).c_str(), ::IsWindowVisible(control) ? 1 : 0, rect.left,
                rect.top, rect.right - rect.left, rect.bottom - rect.top, screen.left, screen.top,
                screen.right - screen.left, screen.bottom - screen.top,
                Escaped(TextOf(control)).c_str());
    if (className == WC_COMBOBOXW) {
        std::printf(" index=%d count=%d",
                    static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0)),
                    static_cast<int>(::SendMessageW(control, CB_GETCOUNT, 0, 0)));
    } else if (className == TRACKBAR_CLASSW) {
        std::printf(" pos=%d", static_cast<int>(::SendMessageW(control, TBM_GETPOS, 0, 0)));
    }
    std::printf("\n");
    if (className == WC_COMBOBOXW && items != 0) {
        const auto count = static_cast<int>(::SendMessageW(control, CB_GETCOUNT, 0, 0));
        for (int item = 0; item < count; ++item) {
            const auto length = ::SendMessageW(control, CB_GETLBTEXTLEN, item, 0);
            std::wstring text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
            ::SendMessageW(control, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
            std::printf("item %d %d \"%s\"\n", id, item, Escaped(text).c_str());
        }
    }
    return TRUE;
}

// The message boxes of the editor's thread: their caption, and the text of their label.
BOOL CALLBACK PrintBox(HWND window, LPARAM thread) {
    if (::GetWindowThreadProcessId(window, nullptr) != static_cast<DWORD>(thread) ||
        ClassOf(window) != L"#32770" || !::IsWindowVisible(window)) {
        return TRUE;
    }
    std::wstring text;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) == L"Static" && ::GetWindowTextLengthW(child) > 0) {
            text = TextOf(child);
        }
    }
    RECT frame;
    ::GetWindowRect(window, &frame);
    std::printf("box caption=\"%s\" text=\"%s\" frame=%ld,%ld,%ld,%ld\n",
                Escaped(TextOf(window)).c_str(), Escaped(text).c_str(), frame.left, frame.top,
                frame.right - frame.left, frame.bottom - frame.top);
    return TRUE;
}

int Dump(bool items) {
    HWND editor = FindEditor();
    if (editor == nullptr) {
        std::printf("no window\n");
        return 0;
    }
    const DWORD thread = ::GetWindowThreadProcessId(editor, nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    ::GetGUIThreadInfo(thread, &info);
    RECT client;
    ::GetClientRect(editor, &client);
    RECT frame;
    ::GetWindowRect(editor, &frame);
    std::printf("window visible=%d enabled=%d client=%ldx%ld focus=%d frame=%ld,%ld,%ld,%ld\n",
                ::IsWindowVisible(editor) ? 1 : 0, ::IsWindowEnabled(editor) ? 1 : 0, client.right,
                client.bottom, info.hwndFocus != nullptr ? ::GetDlgCtrlID(info.hwndFocus) : 0,
                frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
    ::EnumChildWindows(editor, PrintControl, items ? 1 : 0);
    ::EnumWindows(PrintBox, static_cast<LPARAM>(thread));
    return 0;
}

int EndSession() {
    HWND editor = FindEditor();
    if (editor == nullptr) {
        std::fprintf(stderr, "window_probe: no editor window\n");
        return 1;
    }
    DWORD process = 0;
    ::GetWindowThreadProcessId(editor, &process);
    HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process);
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(editor, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                          &answer);
    std::printf("queryendsession=%d\n", static_cast<int>(answer));
    ::SendMessageTimeoutW(editor, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000,
                          &answer);
    if (handle != nullptr) {
        ::TerminateProcess(handle, 0);
        ::WaitForSingleObject(handle, 10000);
        ::CloseHandle(handle);
    }
    return 0;
}

// A key message as the keyboard sends it: the repeat count 1 and the key's scan code, with the
// context bit for a key pressed with Alt.
struct KeyMessage {
    UINT message;
    WPARAM key;
    LPARAM flags;
};

int CloseList(int id, const std::string& key) {
    HWND editor = FindEditor();
    HWND list = editor != nullptr ? ::GetDlgItem(editor, id) : nullptr;
    if (list == nullptr) {
        std::fprintf(stderr, "window_probe: no list %d\n", id);
        return 1;
    }
    const auto notify = [editor, list, id](int code) {
        ::SendMessageW(editor, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(list));
    };
    const std::pair<std::string, KeyMessage> keys[] = {
        {"enter", {WM_KEYDOWN, VK_RETURN, 0x001C0001}},
        {"f4", {WM_KEYDOWN, VK_F4, 0x003E0001}},
        {"alt+up", {WM_SYSKEYDOWN, VK_UP, 0x20480001}},
        {"alt+down", {WM_SYSKEYDOWN, VK_DOWN, 0x20500001}},
        {"escape", {WM_KEYDOWN, VK_ESCAPE, 0x00010001}},
    };
    bool chosen = false;
    bool known = key == "outside";
    notify(CBN_DROPDOWN);
    for (const auto& [name, pressed] : keys) {
        if (name == key) {
            known = true;
            ::SendMessageW(list, pressed.message, pressed.key, pressed.flags);
            // Windows reports a list closed by F4, Alt+Up or Alt+Down as Enter's: the item
            // shown is taken as chosen.
            chosen = name != "escape";
        }
    }
    if (!known) {
        std::fprintf(stderr, "window_probe: no key %s\n", key.c_str());
        return 2;
    }
    notify(chosen ? CBN_SELENDOK : CBN_SELENDCANCEL);
    notify(CBN_CLOSEUP);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "dump" || command == "summary") {
        return Dump(command == "dump");
    }
    if ((command == "slide" || command == "select") && argc == 4) {
        HWND editor = FindEditor();
        HWND control = editor != nullptr ? ::GetDlgItem(editor, std::atoi(argv[2])) : nullptr;
        if (control == nullptr) {
            return 1;
        }
        if (command == "slide") {
            ::SendMessageW(control, TBM_SETPOS, TRUE, std::atoi(argv[3]));
        } else {
            ::SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(argv[3])), 0);
        }
        return 0;
    }
    if (command == "endsession") {
        return EndSession();
    }
    if (command == "close" && argc == 4) {
        return CloseList(std::atoi(argv[2]), argv[3]);
    }
    std::fprintf(
        stderr,
        "usage: window_probe.exe dump|summary|endsession|slide ID POS|select ID N|close ID KEY\n");
    return 2;
}

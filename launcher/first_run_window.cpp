#include "launcher/first_run_window.h"

#include <windows.h>
#include <stdint.h>
#include <wchar.h>

#include "launcher/child_process.h"
#include "launcher/splash_image.h"
#include "paths/system_library.h"
#include "payload/unpack_progress.h"
#include "state/build_constants.h"
#include "state/window_resources.h"

namespace {

// Every function of user32 and gdi32 the window calls, found at run time: a
// launcher that shows no window imports and loads nothing more than one
// built without it.
#define WINDOW_FUNCTIONS(X)                                                                                     \
    X(user32, RegisterClassExW) X(user32, CreateWindowExW) X(user32, ShowWindow)                                \
    X(user32, SetWindowPos) X(user32, DefWindowProcW) X(user32, GetMessageW) X(user32, DispatchMessageW)       \
    X(user32, PostQuitMessage) X(user32, SetTimer) X(user32, InvalidateRect) X(user32, BeginPaint)             \
    X(user32, EndPaint) X(user32, GetClientRect) X(user32, FillRect) X(user32, DrawTextW)                      \
    X(user32, GetSysColorBrush) X(user32, GetSysColor) X(user32, LoadImageW) X(user32, DrawIconEx)             \
    X(user32, SendMessageW) X(user32, EnumWindows) X(user32, GetWindowThreadProcessId)                         \
    X(user32, IsWindowVisible) X(user32, GetWindow) X(user32, MonitorFromPoint) X(user32, GetMonitorInfoW)    \
    X(user32, GetCursorPos) X(user32, AdjustWindowRectEx) X(user32, SystemParametersInfoW) X(user32, GetDC)   \
    X(user32, ReleaseDC) X(user32, SetWinEventHook) X(user32, UnhookWinEvent) X(user32, GetAncestor)           \
    X(gdi32, CreateFontIndirectW) X(gdi32, SelectObject) X(gdi32, DeleteObject)         \
    X(gdi32, SetBkMode) X(gdi32, SetTextColor) X(gdi32, GetDeviceCaps) X(gdi32, StretchDIBits)               \
    X(gdi32, SetStretchBltMode)

// Newer systems only; without them the window follows the system's scale.
typedef DPI_AWARENESS_CONTEXT(WINAPI* SetThreadDpiAwarenessContextFunction)(DPI_AWARENESS_CONTEXT);
typedef UINT(WINAPI* GetDpiForWindowFunction)(HWND);
typedef BOOL(WINAPI* SystemParametersInfoForDpiFunction)(UINT, UINT, void*, UINT, UINT);
typedef BOOL(WINAPI* AdjustWindowRectExForDpiFunction)(RECT*, DWORD, BOOL, DWORD, UINT);

struct WindowFunctions {
#define DECLARE_FUNCTION(library, name) decltype(&::name) name;
    WINDOW_FUNCTIONS(DECLARE_FUNCTION)
#undef DECLARE_FUNCTION
    SetThreadDpiAwarenessContextFunction SetThreadDpiAwarenessContext;
    GetDpiForWindowFunction GetDpiForWindow;
    SystemParametersInfoForDpiFunction SystemParametersInfoForDpi;
    AdjustWindowRectExForDpiFunction AdjustWindowRectExForDpi;
} api;

bool load_window_functions()
{
    HMODULE user32 = load_system_library(L"user32.dll");
    HMODULE gdi32 = load_system_library(L"gdi32.dll");
    if (user32 == nullptr || gdi32 == nullptr)
        return false;
#define LOAD_FUNCTION(library, name)                                                        \
    api.name = function_in<decltype(api.name)>(library, #name);                              \
    if (api.name == nullptr)                                                                \
        return false;
    WINDOW_FUNCTIONS(LOAD_FUNCTION)
#undef LOAD_FUNCTION
    api.SetThreadDpiAwarenessContext =
        function_in<SetThreadDpiAwarenessContextFunction>(user32, "SetThreadDpiAwarenessContext");
    api.GetDpiForWindow = function_in<GetDpiForWindowFunction>(user32, "GetDpiForWindow");
    api.SystemParametersInfoForDpi =
        function_in<SystemParametersInfoForDpiFunction>(user32, "SystemParametersInfoForDpi");
    api.AdjustWindowRectExForDpi = function_in<AdjustWindowRectExForDpiFunction>(user32, "AdjustWindowRectExForDpi");
    return true;
}

// Sizes at 100 % scaling, in pixels.
enum : int {
    MARGIN = 16,
    ICON_SIDE = 32,
    TEXT_GAP = 12,
    LINE_HEIGHT = 20,
    BAR_HEIGHT = 14,
    SPLASH_BAR_HEIGHT = 4,
    WINDOW_WIDTH = 420,
};

const UINT_PTR TICK_TIMER = 1;

// The window's state: one window per process, on its own thread.
struct WindowState {
    HWND window;
    UINT dpi;
    HFONT font;
    HICON icon_large, icon_small;
    SplashImage splash;
    bool has_splash;
    wchar_t caption[160];
    bool caption_waits;
    DWORD child_id;
    HANDLE child;
    HWINEVENTHOOK child_shows;
    ULONGLONG child_seen_at;
} state;

int scaled(int pixels)
{
    return MulDiv(pixels, static_cast<int>(state.dpi), USER_DEFAULT_SCREEN_DPI);
}

// The caption line from the build's product name, cut to fit: what the
// launcher does now, waiting for another start or writing the files.
void compose_caption()
{
    state.caption_waits = InterlockedCompareExchange(&unpack_waiting_for_lock, 0, 0) != 0;
    const wchar_t* parts[] = {state.caption_waits ? L"Waiting for another start of " : L"Preparing ", product_name(),
                              state.caption_waits ? L" to finish" : L" for first use"};
    size_t used = 0;
    const size_t room = sizeof state.caption / sizeof state.caption[0] - 1;
    for (const wchar_t* part : parts) {
        for (; *part != L'\0' && used < room; ++part)
            state.caption[used++] = *part;
    }
    state.caption[used] = L'\0';
}

// The system's message font at the window's scale.
void choose_font()
{
    if (state.font != nullptr)
        api.DeleteObject(state.font);
    state.font = nullptr;
    NONCLIENTMETRICSW metrics;
    memset(&metrics, 0, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    bool found = api.SystemParametersInfoForDpi != nullptr
                     ? api.SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, state.dpi)
                     : api.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    if (found)
        state.font = api.CreateFontIndirectW(&metrics.lfMessageFont);
}

void load_icons()
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    // The group icon that tavril-pack writes as the application's icon.
    auto load = [self](int side) {
        return static_cast<HICON>(api.LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
    };
    state.icon_large = load(scaled(ICON_SIDE));
    state.icon_small = load(scaled(16));
    if (state.icon_large != nullptr)
        api.SendMessageW(state.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state.icon_large));
    if (state.icon_small != nullptr)
        api.SendMessageW(state.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state.icon_small));
}

DWORD window_style()
{
    return state.has_splash ? WS_POPUP | WS_BORDER : WS_POPUP | WS_CAPTION;
}

const DWORD WINDOW_EX_STYLE = WS_EX_NOACTIVATE | WS_EX_APPWINDOW;

// The client size at the current scale.
SIZE client_size()
{
    if (state.has_splash)
        return SIZE{scaled(state.splash.width), scaled(state.splash.height)};
    return SIZE{scaled(WINDOW_WIDTH), scaled(MARGIN + ICON_SIDE + TEXT_GAP + BAR_HEIGHT + MARGIN)};
}

// Centred on the monitor the pointer is on, where the user just clicked.
void place_window()
{
    SIZE client = client_size();
    RECT frame = {0, 0, client.cx, client.cy};
    if (api.AdjustWindowRectExForDpi != nullptr)
        api.AdjustWindowRectExForDpi(&frame, window_style(), FALSE, WINDOW_EX_STYLE, state.dpi);
    else
        api.AdjustWindowRectEx(&frame, window_style(), FALSE, WINDOW_EX_STYLE);
    POINT pointer = {0, 0};
    api.GetCursorPos(&pointer);
    MONITORINFO monitor;
    monitor.cbSize = sizeof monitor;
    RECT area = {0, 0, 800, 600};
    if (api.GetMonitorInfoW(api.MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY), &monitor))
        area = monitor.rcWork;
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    api.SetWindowPos(state.window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Written against to write, in 0..1; 0 while the total is not known.
double progress()
{
    LONG64 total = InterlockedCompareExchange64(&unpack_bytes_to_write, 0, 0);
    LONG64 written = InterlockedCompareExchange64(&unpack_bytes_written, 0, 0);
    if (total <= 0)
        return 0.0;
    return written >= total ? 1.0 : static_cast<double>(written) / static_cast<double>(total);
}

void fill(HDC dc, int left, int top, int right, int bottom, int colour)
{
    RECT r = {left, top, right, bottom};
    api.FillRect(dc, &r, api.GetSysColorBrush(colour));
}

void paint_progress_window(HDC dc, const RECT& client)
{
    fill(dc, client.left, client.top, client.right, client.bottom, COLOR_BTNFACE);
    int margin = scaled(MARGIN);
    if (state.icon_large != nullptr)
        api.DrawIconEx(dc, margin, margin, state.icon_large, scaled(ICON_SIDE), scaled(ICON_SIDE), 0, nullptr,
                       DI_NORMAL);
    HGDIOBJ old_font = state.font != nullptr ? api.SelectObject(dc, state.font) : nullptr;
    api.SetBkMode(dc, TRANSPARENT);
    api.SetTextColor(dc, api.GetSysColor(COLOR_BTNTEXT));
    int text_left = margin + scaled(ICON_SIDE + TEXT_GAP);
    RECT title = {text_left, margin - scaled(2), client.right - margin, margin + scaled(LINE_HEIGHT)};
    api.DrawTextW(dc, product_name(), -1, &title, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    if (state.caption_waits != (InterlockedCompareExchange(&unpack_waiting_for_lock, 0, 0) != 0))
        compose_caption();
    RECT line = {text_left, title.bottom, client.right - margin, title.bottom + scaled(LINE_HEIGHT)};
    api.DrawTextW(dc, state.caption, -1, &line, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    if (old_font != nullptr)
        api.SelectObject(dc, old_font);

    int top = margin + scaled(ICON_SIDE + TEXT_GAP), bottom = top + scaled(BAR_HEIGHT);
    int left = margin, right = client.right - margin;
    fill(dc, left, top, right, bottom, COLOR_BTNSHADOW);
    fill(dc, left + 1, top + 1, right - 1, bottom - 1, COLOR_WINDOW);
    int done = left + 1 + static_cast<int>((right - left - 2) * progress());
    fill(dc, left + 1, top + 1, done, bottom - 1, COLOR_HIGHLIGHT);
}

void paint_splash(HDC dc, const RECT& client)
{
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(state.splash.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(state.splash.height);   // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    api.SetStretchBltMode(dc, HALFTONE);
    api.StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, static_cast<int>(state.splash.width),
                      static_cast<int>(state.splash.height), state.splash.pixels, &info, DIB_RGB_COLORS, SRCCOPY);
    int top = client.bottom - scaled(SPLASH_BAR_HEIGHT);
    int done = static_cast<int>(client.right * progress());
    fill(dc, 0, top, done, client.bottom, COLOR_HIGHLIGHT);
}

// A window of the child's that the user sees: visible, top-level and owned
// by no other window.
bool is_child_window(HWND window)
{
    DWORD owner_process = 0;
    api.GetWindowThreadProcessId(window, &owner_process);
    return owner_process == state.child_id && api.GetAncestor(window, GA_ROOT) == window &&
           api.IsWindowVisible(window) && api.GetWindow(window, GW_OWNER) == nullptr;
}

BOOL CALLBACK find_child_window(HWND window, LPARAM found)
{
    if (is_child_window(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// Takes the window off the screen: the thread leaves its message loop and
// ends, and the system destroys the window with its thread. Not through
// DestroyWindow: hiding a window that wine maps for a window manager first
// waits up to 2 s for the manager's word that it is mapped, and with no
// manager (a bare X server) the window stays on the screen that long. A
// window destroyed with its thread is taken down at once, hiding or not.
void close_window()
{
    if (state.child_shows != nullptr)
        api.UnhookWinEvent(state.child_shows);
    state.child_shows = nullptr;
    api.PostQuitMessage(0);
}

// The system's word, on this thread, that one of the child's windows showed:
// the window goes at once instead of at the next tick. (wine 8 does not send
// it across processes; there the tick's search is what closes the window.)
void CALLBACK child_window_shown(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (object == OBJID_WINDOW && child == CHILDID_SELF && window != nullptr && state.window != nullptr &&
        is_child_window(window))
        close_window();
}

// Whether the window has done its work: the child shows a window of its
// own, has ended, or has had its time.
bool child_took_over()
{
    DWORD id = child_process_id;
    if (id == 0)
        return false;
    if (state.child_id == 0) {
        state.child_id = id;
        state.child_seen_at = GetTickCount64();
        // The launcher holds the child's handle until it ends, so the id
        // names no other process meanwhile.
        state.child = OpenProcess(SYNCHRONIZE, FALSE, id);
        // Out of context: nothing is loaded into the child. A window shown
        // before the hook is in place is found by the search below.
        state.child_shows = api.SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, child_window_shown,
                                                id, 0, WINEVENT_OUTOFCONTEXT);
    }
    if (GetTickCount64() - state.child_seen_at >= FIRST_RUN_WINDOW_MAX_MS)
        return true;
    if (state.child != nullptr && WaitForSingleObject(state.child, 0) == WAIT_OBJECT_0)
        return true;
    bool found = false;
    api.EnumWindows(find_child_window, reinterpret_cast<LPARAM>(&found));
    return found;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_TIMER:
        if (child_took_over())
            close_window();
        else
            api.InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = api.BeginPaint(window, &paint);
        RECT client;
        api.GetClientRect(window, &client);
        if (state.has_splash)
            paint_splash(dc, client);
        else
            paint_progress_window(dc, client);
        api.EndPaint(window, &paint);
        return 0;
    }
    case WM_DPICHANGED: {
        state.dpi = HIWORD(w);
        choose_font();
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        api.SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        // A click on it must not take the focus either.
        return MA_NOACTIVATE;
    case WM_CLOSE:
        return 0;
    case WM_DESTROY:
        close_window();
        state.window = nullptr;
        return 0;
    default:
        return api.DefWindowProcW(window, message, w, l);
    }
}

UINT window_dpi()
{
    if (api.GetDpiForWindow != nullptr)
        return api.GetDpiForWindow(state.window);
    HDC screen = api.GetDC(nullptr);
    int dpi = screen != nullptr ? api.GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr)
        api.ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// Milliseconds since the launcher's process was created.
ULONGLONG launcher_age_ms()
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER a, b;
    a.LowPart = created.dwLowDateTime;
    a.HighPart = created.dwHighDateTime;
    b.LowPart = now.dwLowDateTime;
    b.HighPart = now.dwHighDateTime;
    return b.QuadPart > a.QuadPart ? (b.QuadPart - a.QuadPart) / 10000 : 0;
}

bool create_window()
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = self;
    window_class.lpszClassName = L"TavrilFirstRunWindow";
    if (api.RegisterClassExW(&window_class) == 0)
        return false;
    // The product name is the title: the taskbar button shows it.
    state.window = api.CreateWindowExW(WINDOW_EX_STYLE, window_class.lpszClassName, product_name(), window_style(),
                                       0, 0, 0, 0, nullptr, nullptr, self, nullptr);
    if (state.window == nullptr)
        return false;
    state.dpi = window_dpi();
    compose_caption();
    choose_font();
    load_icons();
    place_window();
    return true;
}

DWORD WINAPI window_thread(void*)
{
    ULONGLONG age = launcher_age_ms();
    if (age < FIRST_RUN_WINDOW_DELAY_MS)
        Sleep(static_cast<DWORD>(FIRST_RUN_WINDOW_DELAY_MS - age));
    // A quick first start: the application is already on its way.
    if (child_process_id != 0)
        return 0;
    if (!load_window_functions())
        return 0;
    // Crisp on every monitor; only this thread's windows are concerned.
    if (api.SetThreadDpiAwarenessContext != nullptr)
        api.SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    state.has_splash = load_splash_image(state.splash);
    if (!create_window())
        return 0;
    api.SetTimer(state.window, TICK_TIMER, FIRST_RUN_WINDOW_TICK_MS, nullptr);
    // The application may already have its window: then ours never shows.
    if (child_took_over()) {
        close_window();
        return 0;
    }
    api.ShowWindow(state.window, SW_SHOWNOACTIVATE);
    MSG message;
    while (api.GetMessageW(&message, nullptr, 0, 0) > 0)
        api.DispatchMessageW(&message);
    return 0;
}

}  // namespace

bool first_run_window_wanted()
{
    HMODULE self = GetModuleHandleW(nullptr);
    return FindResourceW(self, MAKEINTRESOURCEW(PROGRESS_WINDOW_RESOURCE_ID), RT_RCDATA) != nullptr ||
           FindResourceW(self, MAKEINTRESOURCEW(SPLASH_IMAGE_RESOURCE_ID), RT_RCDATA) != nullptr;
}

void first_run_window_start()
{
    // Started by a wait for another start's lock, then again when writing
    // begins: one window all the same.
    static LONG started = 0;
    if (InterlockedExchange(&started, 1) != 0)
        return;
    HANDLE thread = CreateThread(nullptr, 0, window_thread, nullptr, 0, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
}

// The Windows runner: a Win32 window with a WGL context, ImGui's Win32
// backend, and the shared frame loop.
#include <windows.h>

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/wide_win32.h"
#include "window/runner_common.h"
#include "window/toolkit.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

namespace {

constexpr UINT BASE_DPI = 96;
// The table tag GetFontData takes for a whole font collection ("ttcf").
constexpr DWORD COLLECTION_TAG = 0x66637474;

// The per-monitor DPI functions came with Windows 10; looked up so that the
// program still starts on Windows 8.1, where it keeps the system DPI.
struct DpiFunctions {
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  BOOL(WINAPI* adjust_rect_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  BOOL(WINAPI* set_awareness_context)(DPI_AWARENESS_CONTEXT) = nullptr;
};

template <class F>
F user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

const DpiFunctions& dpi_functions() {
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    f.dpi_for_window = user32_function<decltype(f.dpi_for_window)>("GetDpiForWindow");
    f.adjust_rect_for_dpi = user32_function<decltype(f.adjust_rect_for_dpi)>("AdjustWindowRectExForDpi");
    f.set_awareness_context = user32_function<decltype(f.set_awareness_context)>("SetProcessDpiAwarenessContext");
    return f;
  }();
  return functions;
}

// The program's manifest asks for this already; a program without one (the
// test tools) asks here. Refused when it was set before, which is fine.
void become_dpi_aware() {
  const DpiFunctions& f = dpi_functions();
  if (f.set_awareness_context) {
    if (f.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    if (f.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
  }
  SetProcessDPIAware();
}

UINT window_dpi(HWND hwnd) {
  if (dpi_functions().dpi_for_window) {
    if (const UINT dpi = dpi_functions().dpi_for_window(hwnd)) return dpi;
  }
  UINT dpi = BASE_DPI;
  if (HDC dc = GetDC(hwnd)) {
    dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
    ReleaseDC(hwnd, dc);
  }
  return dpi ? dpi : BASE_DPI;
}

int scaled(int points, float scale) { return static_cast<int>(std::lround(points * scale)); }

// The outer size of a window whose inside is points times the scale.
SIZE outer_size(WindowSize points, float scale, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, scaled(points.width, scale), scaled(points.height, scale)};
  if (dpi_functions().adjust_rect_for_dpi) {
    dpi_functions().adjust_rect_for_dpi(&rect, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

std::string last_error_text(const char* what) {
  const DWORD code = GetLastError();
  std::string text = std::string("The window could not be created: ") + what;
  const std::string system = code ? system_error_text(code) : std::string();
  if (!system.empty()) text += ": " + system;
  return text;
}

class WindowClass {
 public:
  explicit WindowClass(const WNDCLASSEXW& wc) : atom_(RegisterClassExW(&wc)), instance_(wc.hInstance) {}
  ~WindowClass() {
    if (atom_) UnregisterClassW(MAKEINTATOM(atom_), instance_);
  }
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  ATOM atom() const { return atom_; }

 private:
  ATOM atom_;
  HINSTANCE instance_;
};

class WindowHandle {
 public:
  explicit WindowHandle(HWND hwnd) : hwnd_(hwnd) {}
  ~WindowHandle() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_;
};

class WindowDc {
 public:
  explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND hwnd_;
  HDC dc_;
};

class GlContext {
 public:
  explicit GlContext(HDC dc) : context_(wglCreateContext(dc)) {}
  ~GlContext() {
    if (context_) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context_);
    }
  }
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  HGLRC get() const { return context_; }

 private:
  HGLRC context_;
};

class MemoryDc {
 public:
  MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {}
  ~MemoryDc() {
    if (dc_) DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

class FontHandle {
 public:
  explicit FontHandle(HFONT font) : font_(font) {}
  ~FontHandle() {
    if (font_) DeleteObject(font_);
  }
  FontHandle(const FontHandle&) = delete;
  FontHandle& operator=(const FontHandle&) = delete;
  HFONT get() const { return font_; }

 private:
  HFONT font_;
};

// Selects an object into a DC and puts the earlier one back.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~Selection() {
    if (previous_ && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool ok() const { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// The file bytes of the face that GDI picks for the name (Wine answers
// with the face it substitutes).
std::vector<uint8_t> installed_face(const wchar_t* name) {
  MemoryDc dc;
  if (!dc.get()) return {};
  FontHandle font(CreateFontW(-32, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, name));
  if (!font.get()) return {};
  Selection selection(dc.get(), font.get());
  if (!selection.ok()) return {};
  // A face from a collection would need its index within the file.
  if (GetFontData(dc.get(), COLLECTION_TAG, 0, nullptr, 0) != GDI_ERROR) return {};
  const DWORD size = GetFontData(dc.get(), 0, 0, nullptr, 0);
  if (size == GDI_ERROR || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (GetFontData(dc.get(), 0, 0, bytes.data(), size) != size) return {};
  return bytes;
}

class Win32Host final : public WindowHost {
 public:
  Win32Host(HWND hwnd, HDC dc, const WindowOptions& options, DWORD style, DWORD ex_style, float scale)
      : hwnd_(hwnd), dc_(dc), options_(options), style_(style), ex_style_(ex_style), scale_(scale) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Win32Host() override { SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0); }
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  HostEvents pump(std::optional<std::chrono::milliseconds> timeout) override {
    const DWORD wait =
        !timeout ? INFINITE : static_cast<DWORD>(std::clamp<long long>(timeout->count(), 0, INFINITE - 1));
    if (wait != 0) MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    stop_pumping_ = false;
    MSG msg;
    while (!stop_pumping_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        events_.closed = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // What arrived outside the pump (a modal loop of the application)
    // counts as well: it is kept until taken here.
    return std::exchange(events_, HostEvents{});
  }

  void begin_frame() override {
    renderer.new_frame();
    ImGui_ImplWin32_NewFrame();
  }

  void present(ImDrawData* draw_data, CapturedImage* capture) override {
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.render(draw_data);
    if (capture && width > 0 && height > 0) {
      std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
      *capture = image_from_bottom_up(static_cast<uint32_t>(width), static_cast<uint32_t>(height), rows);
    }
    SwapBuffers(dc_);
  }

  void reload_fonts_texture() override { renderer.reload_fonts_texture(); }

  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (backend_ready && ImGui_ImplWin32_WndProcHandler(hwnd_, msg, wparam, lparam)) return 1;
    switch (msg) {
      case WM_CLOSE:
        // The runner ends its loop and destroys the window itself.
        events_.closed = true;
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = window_dpi(hwnd_);
        const SIZE min = outer_size(options_.min_inner_size, scale_, style_, ex_style_, dpi);
        info->ptMinTrackSize = POINT{min.cx, min.cy};
        if (options_.offscreen) {
          // Far off every screen the window keeps its usual size, even where
          // that is larger than the screen (a screenshot at a high DPI).
          const SIZE usual = outer_size(options_.inner_size, scale_, style_, ex_style_, dpi);
          info->ptMaxTrackSize.x = std::max<LONG>(info->ptMaxTrackSize.x, usual.cx);
          info->ptMaxTrackSize.y = std::max<LONG>(info->ptMaxTrackSize.y, usual.cy);
        }
        return 0;
      }
      case WM_DPICHANGED: {
        scale_ = static_cast<float>(LOWORD(wparam)) / BASE_DPI;
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        events_.new_scale = scale_;
        events_.input = true;
        return 0;
      }
      case WM_ERASEBKGND:
        // Every pixel is drawn by OpenGL; erasing first would flicker.
        return 1;
      case WM_SYSCOMMAND:
        // Alt alone would open the window menu and stall the frames.
        if ((wparam & 0xfff0) == SC_KEYMENU) return 0;
        break;
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
      case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
      case WM_XBUTTONDOWN: case WM_XBUTTONUP: case WM_XBUTTONDBLCLK:
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
        // ImGui 1.86 keeps only whether a button or key is down now: a press
        // and its release in one batch would never be seen. Draw a frame
        // before the next message is handled.
        events_.input = true;
        stop_pumping_ = true;
        break;
      case WM_MOUSEMOVE: case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL: case WM_MOUSELEAVE:
      case WM_CHAR: case WM_SIZE: case WM_SETFOCUS: case WM_KILLFOCUS: case WM_ACTIVATE:
      case WM_PAINT: case WM_DISPLAYCHANGE: case WM_CAPTURECHANGED:
        events_.input = true;
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
  }

  UiRenderer renderer;
  bool backend_ready = false;

 private:
  HWND hwnd_;
  HDC dc_;
  WindowOptions options_;
  DWORD style_;
  DWORD ex_style_;
  float scale_;
  HostEvents events_;
  bool stop_pumping_ = false;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return host->handle(msg, wparam, lparam);
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ImGui's Win32 backend from init to shutdown; the window procedure feeds
// it only while it is there.
class Win32Backend {
 public:
  Win32Backend(HWND hwnd, Win32Host& host) : host_(host), ok_(ImGui_ImplWin32_Init(hwnd)) {
    host_.backend_ready = ok_;
  }
  ~Win32Backend() {
    host_.backend_ready = false;
    if (ok_) ImGui_ImplWin32_Shutdown();
  }
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;
  bool ok() const { return ok_; }

 private:
  Win32Host& host_;
  bool ok_;
};

}  // namespace

std::vector<uint8_t> load_ui_face() {
  if (auto windir = get_env("WINDIR")) {
    const fs::path file = text_path(*windir) / "Fonts" / "segoeui.ttf";
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      if (auto bytes = read_file_bytes(file)) {
        std::vector<uint8_t> face(bytes->begin(), bytes->end());
        if (looks_like_font(face)) return face;
      }
    }
  }
  for (const wchar_t* name : {L"Segoe UI", L"Tahoma", L"Arial"}) {
    std::vector<uint8_t> face = installed_face(name);
    if (looks_like_font(face)) return face;
  }
  return {};
}

Result<bool> run_window(const WindowOptions& options, const std::string& app_name, CreateWindowApp create) {
  become_dpi_aware();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring class_name = to_wide(app_name.empty() ? options.title : app_name);
  const std::wstring title = to_wide(options.title.empty() ? app_name : options.title);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Own DC: the OpenGL context is bound to it for the window's life.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = class_name.c_str();
  WindowClass window_class(wc);
  if (!window_class.atom()) return Result<bool>::fail(last_error_text("the window class was refused"));

  const DWORD style = WS_OVERLAPPEDWINDOW;
  // A tool window has no taskbar button.
  const DWORD ex_style = options.offscreen ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  const int x = options.offscreen ? OFFSCREEN_POSITION_X : CW_USEDEFAULT;
  const int y = options.offscreen ? OFFSCREEN_POSITION_Y : CW_USEDEFAULT;
  WindowHandle window(CreateWindowExW(ex_style, MAKEINTATOM(window_class.atom()), title.c_str(), style, x, y,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr));
  if (!window.get()) return Result<bool>::fail(last_error_text("no window"));

  // The DPI of the screen it lies on.
  const UINT dpi = window_dpi(window.get());
  const float scale = static_cast<float>(dpi) / BASE_DPI;

  WindowDc dc(window.get());
  if (!dc.get()) return Result<bool>::fail(last_error_text("no device context"));
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(dc.get(), &pfd);
  if (format == 0) return Result<bool>::fail(last_error_text("no OpenGL pixel format"));
  if (!SetPixelFormat(dc.get(), format, &pfd)) return Result<bool>::fail(last_error_text("the pixel format was refused"));
  GlContext gl(dc.get());
  if (!gl.get()) return Result<bool>::fail(last_error_text("no OpenGL context"));
  if (!wglMakeCurrent(dc.get(), gl.get())) return Result<bool>::fail(last_error_text("the OpenGL context was refused"));

  // Read before the context: the font atlas refers to these bytes.
  const std::vector<uint8_t> face = load_ui_face();
  UiContextOwner ui;
  Win32Host host(window.get(), dc.get(), options, style, ex_style, scale);
  // Sized once the host answers WM_GETMINMAXINFO with the window's limits.
  const SIZE outer = outer_size(options.inner_size, scale, style, ex_style, dpi);
  SetWindowPos(window.get(), nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Win32Backend backend(window.get(), host);
  if (!backend.ok()) return Result<bool>::fail("The window could not be created: ImGui's Win32 backend failed.");
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!host.renderer.init(version, options.legacy_renderer)) {
    return Result<bool>::fail(std::string("The window could not be created: no renderer for OpenGL ") +
                              (version ? version : "(unknown version)") + ".");
  }
  ShowWindow(window.get(), options.offscreen ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
  return run_frames(host, scale, face, create);
}

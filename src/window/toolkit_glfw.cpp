// The native runner: a GLFW window with an OpenGL context, ImGui's GLFW
// backend, and the shared frame loop.
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <link.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "window/runner_common.h"
#include "window/toolkit.h"

namespace {

constexpr const char* UI_FACE_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// GLFW's description of its last error on this thread, or the fallback.
std::string glfw_error(const char* fallback) {
  const char* description = nullptr;
  if (glfwGetError(&description) != GLFW_NO_ERROR && description && *description) return description;
  return fallback;
}

// GLFW itself, from glfwInit to glfwTerminate.
class GlfwLibrary {
 public:
  GlfwLibrary() : ok_(glfwInit() == GLFW_TRUE) {}
  ~GlfwLibrary() {
    if (ok_) glfwTerminate();
  }
  GlfwLibrary(const GlfwLibrary&) = delete;
  GlfwLibrary& operator=(const GlfwLibrary&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

class GlfwWindow {
 public:
  explicit GlfwWindow(GLFWwindow* window) : window_(window) {}
  ~GlfwWindow() {
    if (window_) glfwDestroyWindow(window_);
  }
  GlfwWindow(GlfwWindow&& o) noexcept : window_(std::exchange(o.window_, nullptr)) {}
  GlfwWindow& operator=(GlfwWindow&& o) noexcept {
    if (this != &o) {
      if (window_) glfwDestroyWindow(window_);
      window_ = std::exchange(o.window_, nullptr);
    }
    return *this;
  }
  GLFWwindow* get() const { return window_; }

 private:
  GLFWwindow* window_;
};

// The platform backend from init to shutdown.
class GlfwBackend {
 public:
  explicit GlfwBackend(GLFWwindow* window) : ok_(ImGui_ImplGlfw_InitForOpenGL(window, true)) {}
  ~GlfwBackend() {
    if (ok_) ImGui_ImplGlfw_Shutdown();
  }
  GlfwBackend(const GlfwBackend&) = delete;
  GlfwBackend& operator=(const GlfwBackend&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Mesa unloads its DRI driver when the display closes. What the driver
// keeps in its own globals then looks leaked to the leak checker, which can
// no longer even name the library, so no suppression can match it. Pinned,
// the driver stays until the program ends (as it would on Windows) and a
// second window in the same process does not load it again.
void keep_gl_driver_loaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/")) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &drivers);
  // Outside the iteration, which holds the loader's lock. The reference is
  // never given back, on purpose.
  for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

float content_scale(GLFWwindow* window) {
  float x = 1.0f, y = 1.0f;
  glfwGetWindowContentScale(window, &x, &y);
  return x > 0.0f ? x : 1.0f;
}

int scaled(int points, float scale) { return static_cast<int>(std::lround(points * scale)); }

class GlfwHost final : public WindowHost {
 public:
  GlfwHost(GLFWwindow* window, const WindowOptions& options, float scale)
      : window_(window), options_(options), scale_(scale) {
    glfwSetWindowUserPointer(window_, this);
    // Installed before ImGui's backend, which passes each event on to them
    // too. Keys and characters are taken later (take_key_events).
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { host(w)->events_.input = true; });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) { host(w)->events_.input = true; });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { host(w)->events_.input = true; });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { host(w)->events_.input = true; });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { host(w)->events_.input = true; });
    glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { host(w)->events_.input = true; });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { host(w)->events_.input = true; });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { host(w)->events_.input = true; });
    glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float x, float) { host(w)->scale_changed(x); });
  }

  // After ImGui's backend is set up: key and character events wait here for
  // the frame that takes them (see deliver_keys).
  void take_key_events() {
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
      host(w)->keys_.push_back(KeyEvent{key, scancode, action, mods, 0});
      host(w)->events_.input = true;
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
      host(w)->keys_.push_back(KeyEvent{GLFW_KEY_UNKNOWN, 0, 0, 0, c});
      host(w)->events_.input = true;
    });
  }

  HostEvents pump(std::optional<std::chrono::milliseconds> timeout) override {
    // Keys still waiting for a frame of their own: no sleeping.
    if (!keys_.empty()) {
      timeout = std::chrono::milliseconds(0);
      events_.input = true;
    }
    if (!timeout) {
      glfwWaitEvents();
    } else if (timeout->count() <= 0) {
      glfwPollEvents();
    } else {
      glfwWaitEventsTimeout(std::chrono::duration<double>(*timeout).count());
    }
    if (glfwWindowShouldClose(window_)) events_.closed = true;
    // What arrived outside the pump counts as well: kept until taken here.
    return std::exchange(events_, HostEvents{});
  }

  void begin_frame() override {
    deliver_keys();
    renderer.new_frame();
    ImGui_ImplGlfw_NewFrame();
  }

  void present(ImDrawData* draw_data, CapturedImage* capture) override {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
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
    glfwSwapBuffers(window_);
  }

  void reload_fonts_texture() override { renderer.reload_fonts_texture(); }

  UiRenderer renderer;

 private:
  static GlfwHost* host(GLFWwindow* w) { return static_cast<GlfwHost*>(glfwGetWindowUserPointer(w)); }

  // A key's press, release or repeat, or (with a character) the character
  // that typing gave.
  struct KeyEvent {
    int key, scancode, action, mods;
    unsigned int character;
  };

  // ImGui 1.86 keeps only whether a key is down at each frame, and one poll
  // can bring a key's press and its release together: that key would never
  // be seen down, nor a second press after the first. The keys go to ImGui's
  // backend in order, each key changing at most once a frame, and at most
  // one press a frame, as the Windows runner draws a frame after each key
  // message: a press acts on the focus that the keys before it have made
  // (an arrow key's move lands in the frame after its press, so a Space
  // right behind it must wait for that frame). The rest waits for the next
  // frame. Characters wait in the same line, so that a character typed
  // after a Tab goes where that Tab has moved the focus.
  void deliver_keys() {
    std::vector<int> changed;
    while (!keys_.empty()) {
      const KeyEvent e = keys_.front();
      if (!e.character && e.action != GLFW_REPEAT) {
        if (std::find(changed.begin(), changed.end(), e.key) != changed.end()) break;
        changed.push_back(e.key);
      }
      keys_.pop_front();
      if (e.character) {
        ImGui_ImplGlfw_CharCallback(window_, e.character);
      } else {
        ImGui_ImplGlfw_KeyCallback(window_, e.key, e.scancode, e.action, e.mods);
        if (e.action != GLFW_RELEASE) break;
      }
    }
  }

  // The window moved to a screen of another scale: keep its size in points.
  void scale_changed(float scale) {
    if (scale <= 0.0f || scale == scale_) return;
    int width = 0, height = 0;
    glfwGetWindowSize(window_, &width, &height);
    const float ratio = scale / scale_;
    scale_ = scale;
    glfwSetWindowSizeLimits(window_, scaled(options_.min_inner_size.width, scale),
                            scaled(options_.min_inner_size.height, scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwSetWindowSize(window_, static_cast<int>(std::lround(width * ratio)),
                      static_cast<int>(std::lround(height * ratio)));
    events_.new_scale = scale;
    events_.input = true;
  }

  GLFWwindow* window_;
  WindowOptions options_;
  float scale_;
  HostEvents events_;
  std::deque<KeyEvent> keys_;
};

}  // namespace

std::vector<uint8_t> load_ui_face() {
  auto bytes = read_file_bytes(UI_FACE_PATH);
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

Result<bool> run_window(const WindowOptions& options, const std::string& app_name, CreateWindowApp create) {
  GlfwLibrary glfw;
  if (!glfw.ok()) return Result<bool>::fail("The window could not be created: " + glfw_error("GLFW could not start."));

  // The scale of the screen it opens on, so that the first size is right;
  // checked again once the window exists.
  float scale = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    float x = 1.0f, y = 1.0f;
    glfwGetMonitorContentScale(monitor, &x, &y);
    if (x > 0.0f) scale = x;
  }
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  if (!options.legacy_renderer) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  }
  if (options.offscreen) {
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  }
  const std::string& title = options.title.empty() ? app_name : options.title;
  const int width = scaled(options.inner_size.width, scale), height = scaled(options.inner_size.height, scale);
  GlfwWindow window(glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr));
  if (!window.get() && !options.legacy_renderer) {
    // A driver below 3.0 still gets a window, drawn by the OpenGL 2 renderer.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window = GlfwWindow(glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr));
  }
  if (!window.get()) {
    return Result<bool>::fail("The window could not be created: " + glfw_error("GLFW made no window."));
  }
  const float window_scale = content_scale(window.get());
  if (window_scale != scale) {
    scale = window_scale;
    glfwSetWindowSize(window.get(), scaled(options.inner_size.width, scale), scaled(options.inner_size.height, scale));
  }
  glfwSetWindowSizeLimits(window.get(), scaled(options.min_inner_size.width, scale),
                          scaled(options.min_inner_size.height, scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (options.offscreen) glfwSetWindowPos(window.get(), OFFSCREEN_POSITION_X, OFFSCREEN_POSITION_Y);
  glfwMakeContextCurrent(window.get());
  keep_gl_driver_loaded();

  // Read before the context: the font atlas refers to these bytes.
  const std::vector<uint8_t> face = load_ui_face();
  UiContextOwner ui;
  GlfwHost host(window.get(), options, scale);
  GlfwBackend backend(window.get());
  if (!backend.ok()) return Result<bool>::fail("The window could not be created: ImGui's GLFW backend failed.");
  host.take_key_events();
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!host.renderer.init(version, options.legacy_renderer)) {
    return Result<bool>::fail(std::string("The window could not be created: no renderer for OpenGL ") +
                              (version ? version : "(unknown version)") + ".");
  }
  glfwShowWindow(window.get());
  return run_frames(host, scale, face, create);
}

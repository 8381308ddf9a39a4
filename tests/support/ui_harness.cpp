#include "support/ui_harness.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "platform/files.h"
#include "platform/os.h"
#include "support/ui_item_recorder.h"
#include "window/app.h"
#include "window/frame.h"
#include "window/keyboard_focus.h"
#include "window/look.h"
#include "window/runner_common.h"
#include "window/toolkit_state.h"

namespace fs = std::filesystem;

namespace {

// Where the program's face is on this machine: natively, and as Wine sees
// the same file through its Z: drive. When neither is there the harness
// uses ImGui's own font, as the runner does without a face.
constexpr const char* FACE_PLACES[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf",
};

constexpr float FRAME_SECONDS = 1.0f / 60.0f;
constexpr const char* TOOLTIP_WINDOW_PREFIX = "##Tooltip_";

std::vector<uint8_t> read_face() {
  for (const char* place : FACE_PLACES) {
    const fs::path file = text_path(place);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    if (auto bytes = read_file_bytes(file)) return std::vector<uint8_t>(bytes->begin(), bytes->end());
  }
  return {};
}

std::string visible_label(const char* label) {
  if (!label) return {};
  return std::string(label, ImGui::FindRenderedTextEnd(label));
}

void append_utf8(std::string& out, unsigned int c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A glyph's place in the font atlas: the texture corners of its quad.
struct GlyphKey {
  float u0, v0, u1, v1;
  bool operator==(const GlyphKey& o) const { return u0 == o.u0 && v0 == o.v0 && u1 == o.u1 && v1 == o.v1; }
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    uint32_t bits[4];
    std::memcpy(&bits[0], &k.u0, 4);
    std::memcpy(&bits[1], &k.v0, 4);
    std::memcpy(&bits[2], &k.u1, 4);
    std::memcpy(&bits[3], &k.v1, 4);
    size_t h = 0;
    for (uint32_t b : bits) h = h * 1000003u ^ b;
    return h;
  }
};

struct GlyphInfo {
  const ImFont* font = nullptr;
  unsigned int codepoint = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float advance = 0;
};

using GlyphMap = std::unordered_map<GlyphKey, GlyphInfo, GlyphKeyHash>;

GlyphMap map_glyphs(const ImFontAtlas& atlas) {
  GlyphMap map;
  for (const ImFont* font : atlas.Fonts) {
    for (const ImFontGlyph& g : font->Glyphs) {
      if (!g.Visible) continue;
      map[GlyphKey{g.U0, g.V0, g.U1, g.V1}] =
          GlyphInfo{font, static_cast<unsigned int>(g.Codepoint), g.X0, g.Y0, g.X1, g.Y1, g.AdvanceX};
    }
  }
  return map;
}

float space_advance(const ImFont* font) {
  const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
  return space ? space->AdvanceX : 0.0f;
}

// Reads the lines of text back from a draw list. ImFont::RenderText writes
// four vertices per visible glyph (top left, top right, bottom right,
// bottom left) with the glyph's atlas corners, so each such quad names its
// character, font and pen position. Glyphs on one baseline in one font and
// colour, each starting where the one before ended or a whole number of
// blanks further on, make one line.
std::vector<UiText> read_texts(const ImDrawList& list, const GlyphMap& glyphs) {
  std::vector<UiText> lines;
  const ImVector<ImDrawVert>& v = list.VtxBuffer;
  const std::string window = list._OwnerName ? list._OwnerName : "";
  const ImFont* font = nullptr;
  float top = 0.0f, scale = 1.0f, pen_end = 0.0f;
  for (int i = 0; i + 3 < v.Size;) {
    const auto found = glyphs.find(GlyphKey{v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
    if (found == glyphs.end() || v[i + 1].uv.x != v[i + 2].uv.x || v[i + 1].uv.y != v[i].uv.y ||
        v[i + 3].uv.x != v[i].uv.x || v[i + 3].uv.y != v[i + 2].uv.y) {
      ++i;
      continue;
    }
    const GlyphInfo& g = found->second;
    float s = 1.0f;
    if (g.y1 > g.y0) {
      s = (v[i + 2].pos.y - v[i].pos.y) / (g.y1 - g.y0);
    } else if (g.x1 > g.x0) {
      s = (v[i + 2].pos.x - v[i].pos.x) / (g.x1 - g.x0);
    }
    const float pen = v[i].pos.x - g.x0 * s;
    const float glyph_top = v[i].pos.y - g.y0 * s;
    const ImU32 colour = v[i].col;

    bool joined = false;
    if (!lines.empty() && font == g.font && lines.back().colour == colour && std::fabs(top - glyph_top) < 0.01f &&
        std::fabs(scale - s) < 1e-4f) {
      const float gap = pen - pen_end;
      const float blank = space_advance(g.font) * s;
      if (gap > -0.05f) {
        const long blanks = blank > 0.0f ? std::lround(gap / blank) : 0;
        if (blanks <= 8 && std::fabs(gap - static_cast<float>(blanks) * blank) < 0.05f) {
          lines.back().text.append(static_cast<size_t>(blanks), ' ');
          joined = true;
        }
      }
    }
    if (!joined) {
      UiText line;
      line.min = ImVec2(pen, glyph_top);
      line.max = ImVec2(pen, glyph_top + g.font->FontSize * s);
      line.colour = colour;
      line.size = g.font->FontSize * s;
      line.window = window;
      lines.push_back(std::move(line));
      font = g.font;
      top = glyph_top;
      scale = s;
    }
    append_utf8(lines.back().text, g.codepoint);
    pen_end = pen + g.advance * s;
    lines.back().max.x = pen_end;
    i += 4;
  }
  return lines;
}

class Recorder final : public UiItemRecorder {
 public:
  std::vector<UiItem> items;

  void item_added(ImGuiContext& g, const ImRect& bb, ImGuiID id) override {
    UiItem item;
    item.id = id;
    item.min = bb.Min;
    item.max = bb.Max;
    // ItemAdd has just copied the current flags into the last item; other
    // callers (ButtonBehavior on an item of its own) leave them current.
    ImGuiItemFlags flags = g.CurrentItemFlags;
    if (g.LastItemData.ID == id) flags |= g.LastItemData.InFlags;
    item.disabled = (flags & ImGuiItemFlags_Disabled) != 0;
    item.window = g.CurrentWindow ? g.CurrentWindow->Name : "";
    items.push_back(std::move(item));
  }

  void item_info(ImGuiContext&, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) override {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->id != id) continue;
      it->label = visible_label(label);
      it->full_label = label ? label : "";
      it->status = flags;
      return;
    }
  }

  const char* item_label(ImGuiID id) const override {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->id == id && !it->label.empty()) return it->label.c_str();
    }
    return nullptr;
  }
};

// The draw data of the context's last rendered frame; null before the first.
const ImDrawData* drawn(ImGuiContext* context) {
  if (!context || context->Viewports.Size == 0) return nullptr;
  const ImDrawData& data = context->Viewports[0]->DrawDataP;
  return data.Valid ? &data : nullptr;
}

bool name_holds(const std::string& name, const std::string& part) {
  return part.empty() || name.find(part) != std::string::npos;
}

}  // namespace

struct UiHarness::State {
  ImVec2 display;
  float scale = 1.0f;
  float previous_scale = 1.0f;
  ImGuiContext* previous_context = nullptr;
  // The atlas reads the face without a copy: it outlives the context.
  std::vector<uint8_t> face;
  ImGuiContext* context = nullptr;
  Recorder recorder;
  GlyphMap glyphs;
  std::vector<UiItem> items;
  std::vector<UiText> texts;
  FrameContext requests;
  ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX);
  bool mouse_down = false;
  // The key held down (its ImGuiKey), or none.
  std::optional<ImGuiKey> key;
  bool shift = false;
  // Every item of the last frame with a label, kept past the frame for
  // focused(): a focused item may be drawn without a label of its own.
  std::unordered_map<ImGuiID, std::string> labels;
};

namespace {

// The harness's keyboard: each ImGuiKey at a key index of its own, past the
// ones a platform uses for its modifiers.
constexpr int KEY_INDEX_BASE = 300;

int key_index(ImGuiKey key) { return KEY_INDEX_BASE + key; }

}  // namespace

UiHarness::UiHarness(ImVec2 display, float scale) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display = display;
  s.scale = scale;
  s.previous_scale = ui_scale();
  s.previous_context = ImGui::GetCurrentContext();
  s.face = read_face();

  s.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(s.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  // The program's theme, then its fonts, style sizes and scale, the way the
  // runner sets them.
  use_window_theme();
  apply_ui_scale(s.face, scale);
  s.glyphs = map_glyphs(*io.Fonts);
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key_index(key);
  enable_keyboard_focus();

  s.context->TestEngine = static_cast<UiItemRecorder*>(&s.recorder);
  s.context->TestEngineHookItems = true;
}

UiHarness::~UiHarness() {
  State& s = *state_;
  s.context->TestEngineHookItems = false;
  s.context->TestEngine = nullptr;
  ImGui::DestroyContext(s.context);
  set_toolkit_fonts(ToolkitFonts{});
  set_ui_scale(s.previous_scale);
  ImGui::SetCurrentContext(s.previous_context);
}

void UiHarness::run_frame(const std::function<void()>& body) {
  State& s = *state_;
  ImGui::SetCurrentContext(s.context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = s.display;
  io.DeltaTime = FRAME_SECONDS;
  io.MousePos = s.mouse;
  io.MouseDown[0] = s.mouse_down;
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeysDown[key_index(key)] = s.key && *s.key == key;
  io.KeyShift = s.shift;
  s.recorder.items.clear();

  keyboard_focus_before_frame();
  ImGui::NewFrame();
  body();
  keyboard_focus_end_frame();
  ImGui::Render();

  // Only what the frame shows: the items of windows that ended up hidden
  // (ImGui's implicit debug window, a hover text's window in the frame that
  // measures it) are no part of it.
  s.items.clear();
  for (UiItem& item : s.recorder.items) {
    const ImGuiWindow* window = ImGui::FindWindowByName(item.window.c_str());
    if (window && window->Active && !window->Hidden) s.items.push_back(std::move(item));
  }
  s.labels.clear();
  for (const UiItem& item : s.items) {
    if (!item.full_label.empty()) s.labels[item.id] = item.label.empty() ? item.full_label : item.label;
  }
  s.recorder.items.clear();
  s.texts.clear();
  if (const ImDrawData* data = drawn(s.context)) {
    for (int i = 0; i < data->CmdListsCount; ++i) {
      std::vector<UiText> lines = read_texts(*data->CmdLists[i], s.glyphs);
      s.texts.insert(s.texts.end(), lines.begin(), lines.end());
    }
  }
}

void UiHarness::frame(SetupApp& app) {
  run_frame([&] {
    FrameContext requests;
    requests.ui = state_->context;
    requests.time = ImGui::GetTime();
    requests.scale = state_->scale;
    update_setup_app(app, requests);
    state_->requests = std::move(requests);
  });
}

// The program's own central panel, so a drawing sees the layout a page sees.
void UiHarness::frame(const std::function<void()>& draw) {
  run_frame([&] { draw_central_panel(draw); });
}

const std::vector<UiItem>& UiHarness::items() const { return state_->items; }

const UiItem* UiHarness::find(const std::string& label) const {
  if (label.empty()) return nullptr;
  const std::vector<UiItem>& items = state_->items;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->label == label) return &*it;
  }
  return nullptr;
}

bool UiHarness::shown(const std::string& label) const { return find(label) || find_text(label); }

bool UiHarness::enabled(const std::string& label) const {
  const UiItem* item = find(label);
  return item && !item->disabled;
}

void UiHarness::press_and_release(const std::function<void()>& frame, const std::string& label) {
  const UiItem* item = find(label);
  if (!item) {
    ADD_FAILURE() << "no item \"" << label << "\" is shown to click";
    return;
  }
  State& s = *state_;
  s.mouse = item->centre();
  s.mouse_down = false;
  frame();
  s.mouse_down = true;
  frame();
  s.mouse_down = false;
  frame();
}

void UiHarness::rest_on(const std::function<void()>& frame, const std::string& label) {
  const UiItem* item = find(label);
  if (!item) {
    ADD_FAILURE() << "no item \"" << label << "\" is shown to hover";
    return;
  }
  state_->mouse = item->centre();
  state_->mouse_down = false;
  frame();
  frame();
}

void UiHarness::click(SetupApp& app, const std::string& label) {
  press_and_release([&] { frame(app); }, label);
}

void UiHarness::click(const std::function<void()>& draw, const std::string& label) {
  press_and_release([&] { frame(draw); }, label);
}

void UiHarness::hover(SetupApp& app, const std::string& label) {
  rest_on([&] { frame(app); }, label);
}

void UiHarness::hover(const std::function<void()>& draw, const std::string& label) {
  rest_on([&] { frame(draw); }, label);
}

void UiHarness::move_away() {
  state_->mouse = ImVec2(-FLT_MAX, -FLT_MAX);
  state_->mouse_down = false;
}

void UiHarness::key_down_and_up(const std::function<void()>& frame, ImGuiKey key, bool shift) {
  State& s = *state_;
  s.shift = shift;
  s.key = key;
  frame();
  s.key.reset();
  frame();
  s.shift = false;
}

void UiHarness::press(SetupApp& app, ImGuiKey key, bool shift) {
  key_down_and_up([&] { frame(app); }, key, shift);
}

void UiHarness::press(const std::function<void()>& draw, ImGuiKey key, bool shift) {
  key_down_and_up([&] { frame(draw); }, key, shift);
}

ImGuiID UiHarness::focused_id() const {
  const ImGuiContext& g = *state_->context;
  return g.NavDisableHighlight ? 0 : g.NavId;
}

std::string UiHarness::focused() const {
  const auto found = state_->labels.find(focused_id());
  return found == state_->labels.end() ? std::string() : found->second;
}

ImGuiID UiHarness::id_of(const std::string& full_label) const {
  ImGui::SetCurrentContext(state_->context);
  // Not every widget tells its label (a combo box does not), so the id is
  // worked out as ImGui does it in each area that placed items.
  const auto& all = state_->items;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const ImGuiWindow* w = ImGui::FindWindowByName(it->window.c_str());
    if (w && ImHashStr(full_label.c_str(), 0, w->ID) == it->id) return it->id;
  }
  return 0;
}

bool UiHarness::typing() const {
  ImGui::SetCurrentContext(state_->context);
  return typing_into_text_field();
}

std::string UiHarness::tooltip() const {
  std::string out;
  for (const UiText& line : state_->texts) {
    if (line.window.rfind(TOOLTIP_WINDOW_PREFIX, 0) != 0) continue;
    if (!out.empty()) out += ' ';
    out += line.text;
  }
  return out;
}

const std::vector<UiText>& UiHarness::texts() const { return state_->texts; }

const UiText* UiHarness::find_text(const std::string& text) const {
  if (text.empty()) return nullptr;
  for (const UiText& line : state_->texts) {
    if (line.text == text) return &line;
  }
  return nullptr;
}

std::vector<UiText> UiHarness::texts_in(const std::string& window_part) const {
  std::vector<UiText> out;
  for (const UiText& line : state_->texts) {
    if (name_holds(line.window, window_part)) out.push_back(line);
  }
  return out;
}

std::optional<UiRect> UiHarness::painted(ImU32 colour, const std::string& window_part) const {
  const ImDrawData* data = drawn(state_->context);
  std::optional<UiRect> box;
  if (!data) return box;
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList& list = *data->CmdLists[i];
    if (!name_holds(list._OwnerName ? list._OwnerName : "", window_part)) continue;
    for (const ImDrawVert& v : list.VtxBuffer) {
      if (v.col != colour) continue;
      if (!box) {
        box = UiRect{v.pos, v.pos};
      } else {
        box->min = ImVec2(std::min(box->min.x, v.pos.x), std::min(box->min.y, v.pos.y));
        box->max = ImVec2(std::max(box->max.x, v.pos.x), std::max(box->max.y, v.pos.y));
      }
    }
  }
  return box;
}

std::optional<UiRect> UiHarness::child_rect(const std::string& child_id) const {
  const std::string part = "/" + child_id + "_";
  for (const ImGuiWindow* window : state_->context->Windows) {
    if (!(window->Flags & ImGuiWindowFlags_ChildWindow) || !window->Active || window->Hidden) continue;
    if (std::string(window->Name).find(part) == std::string::npos) continue;
    return UiRect{window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y)};
  }
  return std::nullopt;
}

const FrameContext& UiHarness::requests() const { return state_->requests; }

ImGuiContext* UiHarness::context() const { return state_->context; }

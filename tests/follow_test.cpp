// Turning child output into progress events, and following a run log that
// another writer appends to.
#include "engine/follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

// One event as the tests compare it: kind, stage (Phase, Line), fraction
// (Progress, compared exactly) and text (Line).
struct Ev {
  JobEventKind kind;
  uint64_t stage = 0;
  float fraction = 0.0f;
  std::string text;

  // Compares all four fields whatever the kind, so the builders below leave the unused fields at
  // their defaults. The fraction is compared with ==, so expected progress values must be written
  // with the same float arithmetic the code uses, for example 0.4f + 0.2f * 0.25f rather than
  // 0.45f.
  bool operator==(const Ev& o) const {
    return kind == o.kind && stage == o.stage && fraction == o.fraction && text == o.text;
  }
};

// Each builder fills only the fields its kind uses and zeroes the rest, to match what as_ev
// produces.
Ev phase(uint64_t stage) { return {JobEventKind::Phase, stage, 0.0f, {}}; }
Ev progress(float f) { return {JobEventKind::Progress, 0, f, {}}; }
Ev line(std::string text, uint64_t stage) { return {JobEventKind::Line, stage, 0.0f, std::move(text)}; }

// Lets gtest print both sides of a failed event comparison; %.9g gives enough significant digits
// to tell any two distinct floats apart, which matters because Progress is compared exactly.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  switch (e.kind) {
    case JobEventKind::Phase: return os << "Phase(" << e.stage << ")";
    case JobEventKind::Progress: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(e.fraction));
      return os << "Progress(" << buf << ")";
    }
    case JobEventKind::Line: return os << "Line(\"" << e.text << "\", " << e.stage << ")";
    default: return os << "other";
  }
}

// Keeps only the fields that matter for the event's kind and drops the rest. A kind outside the
// three keeps nothing but its kind, so it never equals any Ev built by phase, progress or line.
Ev as_ev(const JobEvent& e) {
  switch (e.kind) {
    case JobEventKind::Phase: return phase(e.stage);
    case JobEventKind::Progress: return progress(e.fraction);
    case JobEventKind::Line: return line(e.text, e.stage);
    default: return {e.kind, 0, 0.0f, {}};
  }
}

// Collects events until try_recv returns anything other than Value, in the order they were
// received.
std::vector<Ev> drain(EventReceiver& rx) {
  std::vector<Ev> out;
  JobEvent e;
  while (rx.try_recv(e) == RecvStatus::Value) out.push_back(as_ev(e));
  return out;
}

// The events of one line handled in the given stage, and the stage after it.
struct Handled {
  std::vector<Ev> events;
  // The stage as handle_output_line left it: handle passes its own copy and returns it, so a line
  // that changes the stage shows here.
  uint64_t stage;
  // A copy of the recent-lines history after the one line, taken with copy_recent_lines.
  std::deque<std::string> recent;
};

// Every call builds a fresh channel and an empty history, so no case sees lines or events left
// over from another.
Handled handle(const std::string& text, uint64_t stage) {
  auto [tx, rx] = make_channel<JobEvent>();
  auto recent = make_recent_lines();
  handle_output_line(text, stage, tx, recent);
  return {drain(rx), stage, copy_recent_lines(recent)};
}

// Changes only the ASCII letters a to z and leaves every other byte as it is. It is used to show
// that the permission phrases match whatever their case.
std::string ascii_upper_for_test(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Capitalises only the first byte, turning a table's lower-case prefix into the way a script would
// write the step. This shows that prefixes match regardless of case.
std::string upper_first(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// handle_output_line

struct LineCase {
  const char* name;
  std::string input;
  // The stage the line is handled in; stage_after is what handle_output_line leaves it as.
  uint64_t stage_before;
  std::vector<Ev> events;
  uint64_t stage_after;
};

TEST(HandleOutputLine, CaseTable) {
  // A Phase event appears only when the stage changes, before Progress and Line. The counters map
  // into their stage's span: 150 of about 600 is 0.25, giving 0.4 + 0.2 * 0.25. 100 of 400 gives
  // 0.72 + 0.25 * 0.25. Trimming happens before the "==> " prefix is matched, so "==>    " becomes
  // the plain line "==>".
  const std::vector<LineCase> cases = {
      {"plain installing moves to tools", "==> Installing Python", 3,
       {phase(0), progress(0.07f), line("Installing Python", 0)}, 0},
      {"prebuilt game before plain installing", "==> Installing the prebuilt game", 0,
       {phase(2), progress(0.10f), line("Installing the prebuilt game", 2)}, 2},
      {"starting the game keeps the stage", "==> Starting the game", 3,
       {progress(0.99f), line("Starting the game", 3)}, 3},
      {"build step in stage 2", "==> Scanning", 2, {progress(0.20f), line("Scanning", 2)}, 2},
      {"build step outside stage 2", "==> Scanning", 0, {line("Scanning", 0)}, 0},
      {"build step in stage 3", "==> Scanning", 3, {line("Scanning", 3)}, 3},
      {"out-of-order build fraction", "==> Applying the PS2Recomp patches", 2,
       {progress(0.15f), line("Applying the PS2Recomp patches", 2)}, 2},
      {"hd step in stage 3", "==> Upscaling 1200 textures", 3,
       {progress(0.72f), line("Upscaling 1200 textures", 3)}, 3},
      {"hd step outside stage 3", "==> Upscaling 1200 textures", 2, {line("Upscaling 1200 textures", 2)}, 2},
      {"main table wins in stage 3", "==> Extracting the disc image", 3,
       {progress(0.64f), line("Extracting the disc image", 3)}, 3},
      {"unknown step keeps stage", "==> Something new", 1, {line("Something new", 1)}, 1},
      {"same stage sends no phase", "==> Pulling the latest version", 1,
       {progress(0.08f), line("Pulling the latest version", 1)}, 1},
      {"case of the key ignored", "==> PULLING", 0, {phase(1), progress(0.08f), line("PULLING", 1)}, 1},
      {"blanks and CRLF around a step line", "  ==> Making the mods\r\n", 2,
       {phase(4), progress(0.92f), line("Making the mods", 4)}, 4},
      {"prefix followed only by blanks", "==>    ", 1, {line("==>", 1)}, 1},
      {"no blank after the arrow", "==>Pulling", 0, {line("==>Pulling", 0)}, 0},
      {"upper-case WARNING shown", "WARNING: x", 0, {line("WARNING: x", 0)}, 0},
      {"capital Warning shown", "Warning: x", 0, {line("Warning: x", 0)}, 0},
      {"warning ignored", "a warning: x", 0, {}, 0},
      {"RemoteException ignored", "at System.RemoteException: y", 2, {}, 2},
      {"remoteexception in other case shown", "remoteexception", 2, {line("remoteexception", 2)}, 2},
      {"double dash ignored", "-- note", 0, {}, 0},
      {"single dash shown", "- note", 0, {line("- note", 0)}, 0},
      {"CRLF removed", "Cloning into 'x'...\r\n", 1, {line("Cloning into 'x'...", 1)}, 1},
      {"blank line", " \t\r\n", 2, {}, 2},
      {"unicode blanks trimmed", "\xC2\xA0\xE3\x80\x80text\xE2\x80\x83", 0, {line("text", 0)}, 0},
      {"compile counter in stage 2", "compiling the game: 150 of about 600 files", 2,
       {progress(0.4f + 0.2f * 0.25f), line("compiling the game: 150 of about 600 files", 2)}, 2},
      {"compile counter outside stage 2", "compiling the game: 150 of about 600 files", 3,
       {line("compiling the game: 150 of about 600 files", 3)}, 3},
      {"hd counter in stage 3", "HD textures: 100 of 400, 12 failed", 3,
       {progress(0.72f + 0.25f * 0.25f), line("HD textures: 100 of 400, 12 failed", 3)}, 3},
      {"hd counter outside stage 3", "HD textures: 100 of 400, 12 failed", 2,
       {line("HD textures: 100 of 400, 12 failed", 2)}, 2},
      {"counter line with warning ignored", "compiling the game: 1 of about 2 (warning)", 2, {}, 2},
  };
  // SCOPED_TRACE puts the case name on every failure inside the loop body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Handled h = handle(c.input, c.stage_before);
    EXPECT_EQ(h.events, c.events);
    EXPECT_EQ(h.stage, c.stage_after);
  }
}

// Checks the main step table against an expected copy entry by entry, then handles each prefix
// from every stage 0 to 4.
TEST(HandleOutputLine, EveryStepMarkerRow) {
  struct Row {
    const char* prefix;
    std::optional<uint64_t> stage;
    float fraction;
  };
  // The step table as the scripts' authors rely on it, row by row.
  const std::vector<Row> rows = {
      {"waiting for the game to close", 1, 0.03f}, {"checking the repository", 1, 0.05f},
      {"pulling", 1, 0.08f},                      {"rebuilding the game", 2, 0.10f},
      {"installing the prebuilt game", 2, 0.10f}, {"updating the hd textures", 3, 0.85f},
      {"rebuilding the mods", 4, 0.92f},          {"starting the game", std::nullopt, 0.99f},
      {"checking what the build needs", 0, 0.07f}, {"installing", 0, 0.07f},
      {"building the game", 2, 0.10f},            {"fetching the ps2recomp", 2, 0.10f},
      {"making the hd textures", 3, 0.62f},       {"making the mods", 4, 0.92f},
  };
  // A row added to or removed from STEP_MARKERS without changing this copy fails here, before the
  // per-row checks index past the end.
  ASSERT_EQ(rows.size(), STEP_MARKERS.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(STEP_MARKERS[i].prefix, rows[i].prefix);
    EXPECT_EQ(STEP_MARKERS[i].stage, rows[i].stage);
    EXPECT_EQ(STEP_MARKERS[i].fraction, rows[i].fraction);
  }
  // Each prefix is capitalised and followed by extra words, so a match needs only the line to
  // begin with the prefix, ignoring case.
  for (const Row& row : rows) {
    for (uint64_t from = 0; from <= 4; ++from) {
      SCOPED_TRACE(std::string(row.prefix) + " from stage " + std::to_string(from));
      const std::string text = upper_first(row.prefix) + " and more";
      // A row with no stage (starting the game) keeps whatever stage the line arrives in, so it
      // never sends a Phase event.
      const uint64_t to = row.stage ? *row.stage : from;
      std::vector<Ev> want;
      if (to != from) want.push_back(phase(to));
      want.push_back(progress(row.fraction));
      want.push_back(line(text, to));
      const Handled h = handle("==> " + text, from);
      EXPECT_EQ(h.events, want);
      EXPECT_EQ(h.stage, to);
    }
  }
}

// The build and HD tables hold no stage of their own. They add progress only when the current
// stage is theirs (2 for build, 3 for HD), never change the stage, and otherwise only show the
// line.
TEST(HandleOutputLine, BuildAndHdTablesOnlyInTheirStage) {
  struct Row {
    const char* prefix;
    float fraction;
  };
  const std::vector<Row> build = {
      {"extracting", 0.13f},         {"building recompiler", 0.17f},   {"scanning", 0.20f},
      {"recovering", 0.24f},         {"translating", 0.28f},           {"updating generated", 0.33f},
      {"applying the ps2recomp", 0.15f}, {"configuring", 0.36f},       {"building zendrovarrecomp", 0.40f},
  };
  const std::vector<Row> hd = {
      {"extracting the disc", 0.64f}, {"converting", 0.67f}, {"downloading real-esrgan", 0.70f}, {"upscaling", 0.72f},
  };
  // The tables must keep their exact order: a longer prefix listed after a shorter one it begins
  // with would never be reached.
  ASSERT_EQ(build.size(), BUILD_STEP_MARKERS.size());
  ASSERT_EQ(hd.size(), HD_STEP_MARKERS.size());
  for (size_t i = 0; i < build.size(); ++i) {
    EXPECT_EQ(BUILD_STEP_MARKERS[i].prefix, build[i].prefix);
    EXPECT_FALSE(BUILD_STEP_MARKERS[i].stage.has_value());
    EXPECT_EQ(BUILD_STEP_MARKERS[i].fraction, build[i].fraction);
  }
  for (size_t i = 0; i < hd.size(); ++i) {
    EXPECT_EQ(HD_STEP_MARKERS[i].prefix, hd[i].prefix);
    EXPECT_FALSE(HD_STEP_MARKERS[i].stage.has_value());
    EXPECT_EQ(HD_STEP_MARKERS[i].fraction, hd[i].fraction);
  }
  auto check = [](const std::vector<Row>& rows, uint64_t own_stage) {
    for (const Row& row : rows) {
      const std::string text = upper_first(row.prefix) + " now";
      for (uint64_t stage = 0; stage <= 4; ++stage) {
        SCOPED_TRACE(text + " in stage " + std::to_string(stage));
        const Handled h = handle("==> " + text, stage);
        // "extracting the disc" begins with "extracting": in stage 2 the
        // build table's first row takes it.
        const bool build_row_in_stage_3 = own_stage == 3 && stage == 2 && text.starts_with("Extracting");
        // In its own stage a row gives its fraction and the line, and never a Phase event because
        // the stage stays the same.
        if (stage == own_stage) {
          EXPECT_EQ(h.events, (std::vector<Ev>{progress(row.fraction), line(text, stage)}));
        } else if (build_row_in_stage_3) {
          EXPECT_EQ(h.events, (std::vector<Ev>{progress(0.13f), line(text, stage)}));
        } else {
          EXPECT_EQ(h.events, (std::vector<Ev>{line(text, stage)}));
        }
        EXPECT_EQ(h.stage, stage);
      }
    }
  };
  check(build, 2);
  check(hd, 3);
}

// Plain lines shown to the player are cut to LINE_TEXT_MAX_CHARS characters, while the recent
// history keeps them whole. Step lines are never cut.
TEST(HandleOutputLine, LongLinesCutByCharactersStepLinesWhole) {
  const std::string long_line(300, 'x');
  Handled h = handle(long_line, 1);
  EXPECT_EQ(h.events, (std::vector<Ev>{line(std::string(110, 'x'), 1)}));
  EXPECT_EQ(h.recent, (std::deque<std::string>{long_line}));

  // Characters, not bytes: 200 two-byte characters are cut to 110 of them.
  std::string accented;
  // 200 two-byte characters make 400 bytes; 110 characters are 220 bytes, so the cut falls on a
  // character boundary.
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  h = handle(accented, 1);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].text, accented.substr(0, 220));

  // "Building the game " is 18 characters, so the step text is 300 characters and still comes
  // through whole, in contrast to the 300-x line above.
  const std::string step_text = "Building the game " + std::string(282, 'y');
  h = handle("==> " + step_text, 2);
  EXPECT_EQ(h.events, (std::vector<Ev>{progress(0.10f), line(step_text, 2)}));
  EXPECT_EQ(h.recent, (std::deque<std::string>{"==> " + step_text}));
}

TEST(HandleOutputLine, RecentLinesKeepTheNewestTwelveWholeTrimmedLines) {
  auto [tx, rx] = make_channel<JobEvent>();
  auto recent = make_recent_lines();
  uint64_t stage = 0;
  for (int i = 1; i <= 13; ++i) {
    handle_output_line("  line " + std::to_string(i) + "\r\n", stage, tx, recent);
    handle_output_line("\r\n", stage, tx, recent);  // blank lines do not count
  }
  std::deque<std::string> want;
  for (int i = 2; i <= 13; ++i) want.push_back("line " + std::to_string(i));
  EXPECT_EQ(copy_recent_lines(recent), want);

  // Step lines keep their arrow; ignored lines are kept too.
  handle_output_line("==> Pulling\n", stage, tx, recent);
  handle_output_line("-- note\n", stage, tx, recent);
  handle_output_line("a warning here\n", stage, tx, recent);
  const auto lines = copy_recent_lines(recent);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[9], "==> Pulling");
  EXPECT_EQ(lines[10], "-- note");
  EXPECT_EQ(lines[11], "a warning here");
  EXPECT_EQ(lines[0], "line 5");
}

// ---------------------------------------------------------------------------
// Counters

namespace {

struct CounterCase {
  const char* line;
  std::optional<float> want;  // none: the line is no counter
};

// Unlike the exact comparison of Ev, EXPECT_FLOAT_EQ allows a few ULPs, since the parsers return
// fractions computed from doubles or divisions.
void expect_counter(std::optional<float> (*parse)(std::string_view), const std::vector<CounterCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parse(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

}  // namespace

TEST(Counters, CompileProgress) {
  // The fraction is 0.4 + 0.2 * clamp(done / total, 0, 1). For example, 700 of 600 clamps to 0.60
  // and -3 of 10 clamps to 0.40, while 1.5e1 of 60 is 15 / 60 = 0.25, giving 0.45. The words are
  // matched case-sensitively with "about" required. Any amount of blank space between the words is
  // accepted, and trailing words are allowed. A total of zero or below, hexadecimal, infinity and
  // a count too large for a float are all refused.
  const std::vector<CounterCase> cases = {
      {"compiling the game: 150 of about 600 files", 0.45f},
      {"compiling the game: 700 of about 600", 0.60f},
      {"compiling the game: 0 of about 600", 0.40f},
      {"compiling the game: -3 of about 10", 0.40f},
      {"compiling the game:   3\t of  about   6 files left", 0.50f},
      {"compiling the game: 1.5e1 of about 60", 0.45f},
      {"compiling the game: 12 of 600", std::nullopt},
      {"Compiling the game: 1 of about 2", std::nullopt},
      {"compiling the game: 1 of about 0", std::nullopt},
      {"compiling the game: 1 of about -4", std::nullopt},
      {"compiling the game: 1 OF about 2", std::nullopt},
      {"compiling the game: 1 of About 2", std::nullopt},
      {"compiling the game: 1 of about", std::nullopt},
      {"compiling the game: x of about 2", std::nullopt},
      {"compiling the game: 1 of about 2x", std::nullopt},
      {"compiling the game: 0x10 of about 20", std::nullopt},
      {"compiling the game: inf of about 20", std::nullopt},
      {"compiling the game: 1e39 of about 20", std::nullopt},
      {"compiling the game:1 of about 2", std::nullopt},
      {"compiling: 1 of about 2", std::nullopt},
  };
  expect_counter(parse_compile_progress, cases);
}

TEST(Counters, HdTextureProgress) {
  // The fraction is 0.72 + 0.25 * clamp(done / total, 0, 1). For example, 100 of 400 gives 0.7825,
  // 5 of 10 gives 0.845, and 20 of 10 clamps to 0.97. After the total, the tail may begin with
  // commas but not with a semicolon, and the prefix is case-sensitive.
  const std::vector<CounterCase> cases = {
      {"HD textures: 100 of 400, 12 failed", 0.7825f},
      {"HD textures: 5 of 10,,,", 0.845f},
      {"HD textures: 20 of 10", 0.97f},
      {"HD textures: 0 of 10", 0.72f},
      {"HD textures: 5 of 0", std::nullopt},
      {"HD textures: 5 of -10", std::nullopt},
      {"HD textures: 5 of ,,,", std::nullopt},
      {"HD textures: 5 of", std::nullopt},
      {"HD textures: 5 out of 10", std::nullopt},
      {"HD textures: 5 of 10;", std::nullopt},
      {"hd textures: 1 of 2", std::nullopt},
      {"HD textures 1 of 2", std::nullopt},
  };
  expect_counter(parse_hd_texture_progress, cases);
}

// ---------------------------------------------------------------------------
// follow_run_log

namespace {

// A short pause and silence, so the hint and polling tests run in well under a second rather than
// with the default 150 ms and 20 s.
constexpr FollowTiming FAST{std::chrono::milliseconds(5), std::chrono::milliseconds(300)};

// Appends to a file through a handle that shares it, like a child's output.
void append(const fs::path& p, const std::string& bytes) {
  // Each call opens and closes its own handle. An ASSERT here returns only from append, but gtest
  // still marks the test as failed.
  OsFile f = open_append_shared(p);
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(write_all(f, bytes));
}

// A follower running on its own thread, with the events it has sent so far.
class Follower {
 public:
  // The sender is moved into the thread, so it lives exactly as long as follow_run_log runs. The
  // follower stops only through the done flag that finish sets.
  Follower(fs::path path, uint64_t offset, uint64_t stage, FollowTiming timing = FAST)
      : recent_(make_recent_lines()), done_(make_done_flag()) {
    auto [tx, rx] = make_channel<JobEvent>();
    rx_ = std::move(rx);
    thread_ = std::thread([this, path, offset, stage, timing, tx = std::move(tx)] {
      follow_run_log(path, offset, stage, tx, recent_, [this] { return done_->load(); }, timing);
      // Written by the follower thread and read by the test thread, hence atomic; it turns true
      // only after follow_run_log has returned.
      finished_ = true;
    });
  }
  // Joining here ensures the thread is gone before the members it uses (recent_, done_, the flag
  // and the events) are destroyed.
  ~Follower() { finish(); }

  // Sets the done flag and waits for the follower to return.
  void finish() {
    done_->store(true);
    if (thread_.joinable()) thread_.join();
    // Taking the events after the join collects whatever the follower sent during its last reads,
    // such as a final line with no line feed.
    take();
  }

  // Waits (generously) until the events so far satisfy pred.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      take();
      if (pred(events_)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::vector<Ev>& events() {
    take();
    return events_;
  }
  std::vector<std::string> line_texts() {
    std::vector<std::string> out;
    for (const Ev& e : events()) {
      if (e.kind == JobEventKind::Line) out.push_back(e.text);
    }
    return out;
  }
  bool finished() const { return finished_; }
  const RecentLines& recent() const { return recent_; }

 private:
  // Appends rather than replaces, so events_ holds everything sent since the follower started.
  void take() {
    for (Ev& e : drain(rx_)) events_.push_back(std::move(e));
  }
  RecentLines recent_;
  DoneFlag done_;
  EventReceiver rx_;
  std::vector<Ev> events_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

size_t count_text(const std::vector<Ev>& events, std::string_view text) {
  size_t n = 0;
  // The bool adds as 0 or 1.
  for (const Ev& e : events) n += e.kind == JobEventKind::Line && e.text == text;
  return n;
}

// Copies the text into the predicate so it outlives the caller's argument.
auto has_line(std::string text) {
  return [text](const std::vector<Ev>& events) { return count_text(events, text) > 0; };
}

}  // namespace

TEST(FollowRunLog, LastLineWithoutLineFeedComesAtTheEnd) {
  TempDir dir;
  const fs::path log = dir / "setup.log";
  write_text(log, "");
  Follower f(log, 0, 0);
  // Only "first" is complete when read. The unterminated line is handled only after done is set,
  // and the CR before the LF is stripped.
  append(log, "first\r\nsecond without end");
  ASSERT_TRUE(f.wait_until(has_line("first")));
  f.finish();
  EXPECT_EQ(f.line_texts(), (std::vector<std::string>{"first", "second without end"}));
  EXPECT_EQ(copy_recent_lines(f.recent()), (std::deque<std::string>{"first", "second without end"}));
}

TEST(FollowRunLog, MultiByteCharacterSplitAcrossReadsIsJoined) {
  TempDir dir;
  const fs::path log = dir / "setup.log";
  write_text(log, "");
  Follower f(log, 0, 0);
  // The first half of "é" arrives with a line the follower must handle
  // before the second half is even written.
  append(log, "ready\ncaf\xC3");
  ASSERT_TRUE(f.wait_until(has_line("ready")));
  // Gives the follower time to read the lone first byte, so the join has to happen across two
  // reads.
  std::this_thread::sleep_for(50ms);
  // The 0xFF byte is not valid UTF-8 and comes out as the three-byte replacement character, while
  // the split character is joined intact.
  append(log, "\xA9 au lait\nbad \xFF byte\n");
  f.finish();
  EXPECT_EQ(f.line_texts(),
            (std::vector<std::string>{"ready", "caf\xC3\xA9 au lait", "bad \xEF\xBF\xBD byte"}));
}

TEST(FollowRunLog, EverythingWrittenBeforeDoneIsRead) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const fs::path log = dir / "setup.log";
    write_text(log, "");
    // The program's own pause, so that the flag is often set while the
    // follower sleeps.
    Follower f(log, 0, 0, FollowTiming{});
    // Staggering the start by 0, 37, 74 ms and so on varies where the follower is in its default
    // 150 ms pause when done is set. Every line written before then must still be read.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
    {
      OsFile out = open_append_shared(log);
      ASSERT_TRUE(out.valid());
      for (int i = 0; i < 3000; ++i) ASSERT_TRUE(write_all(out, "output line " + std::to_string(i) + "\n"));
      ASSERT_TRUE(write_all(out, "the end"));
    }
    f.finish();
    const auto texts = f.line_texts();
    ASSERT_EQ(texts.size(), 3001u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(texts[static_cast<size_t>(i)], "output line " + std::to_string(i));
    EXPECT_EQ(texts.back(), "the end");
  }
}

TEST(FollowRunLog, StartsAtTheOffsetInTheGivenStage) {
  TempDir dir;
  const fs::path log = dir / "setup.log";
  const std::string earlier = "setup started 2026-01-01 10:00:00 (setup program 0.1.0)\n==> Installing Git\n";
  write_text(log, earlier);
  // Starting at the offset skips the earlier lines entirely, and starting in stage 2 lets the
  // compile counter count at once: 300 of 600 gives 0.5.
  Follower f(log, earlier.size(), 2);
  // "Making the HD textures" moves to stage 3 with 0.62. Then 1 of 4 gives 0.72 + 0.25 * 0.25,
  // counted because the stage is now 3.
  append(log, "compiling the game: 300 of about 600\n==> Making the HD textures\nHD textures: 1 of 4\n");
  f.finish();
  EXPECT_EQ(f.events(), (std::vector<Ev>{
                            progress(0.5f),
                            line("compiling the game: 300 of about 600", 2),
                            phase(3),
                            progress(0.62f),
                            line("Making the HD textures", 3),
                            progress(0.72f + 0.25f * 0.25f),
                            line("HD textures: 1 of 4", 3),
                        }));
}

TEST(FollowRunLog, FileThatAppearsLaterIsFollowed) {
  TempDir dir;
  const fs::path log = dir / "logs" / "setup.log";
  // The folder does not exist yet; the follower must keep waiting rather than return.
  Follower f(log, 0, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(f.finished());
  write_text(log, "Cloning into 'zendrovar'...\n");
  ASSERT_TRUE(f.wait_until(has_line("Cloning into 'zendrovar'...")));
  append(log, "done\n");
  f.finish();
  EXPECT_EQ(f.line_texts(), (std::vector<std::string>{"Cloning into 'zendrovar'...", "done"}));
}

TEST(FollowRunLog, MissingFileEndsOnceDone) {
  TempDir dir;
  // With no file ever appearing, the follower returns only after done, sending nothing.
  Follower f(dir / "never.log", 0, 0);
  std::this_thread::sleep_for(50ms);
  f.finish();
  EXPECT_TRUE(f.finished());
  EXPECT_TRUE(f.events().empty());
}

TEST(FollowRunLog, PermissionHintOncePerSilenceRearmedByNewData) {
  TempDir dir;
  const fs::path log = dir / "setup.log";
  write_text(log, "");
  Follower f(log, 0, 0);
  const auto is_hint = [](const Ev& e) { return e.kind == JobEventKind::Line && e.text == PERMISSION_HINT; };
  const auto hints = [&](const std::vector<Ev>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), is_hint));
  };

  const auto written = std::chrono::steady_clock::now();
  // "Asks For Permission" matches the phrase "asks for permission" regardless of case. The hint
  // follows only after hint_silence with no new output.
  append(log, "Starting the installer\nThe installer Asks For Permission now\n");
  ASSERT_TRUE(f.wait_until([&](const auto& ev) { return hints(ev) == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - written, FAST.hint_silence);
  // The silence goes on: no second hint.
  std::this_thread::sleep_for(5 * FAST.hint_silence);
  EXPECT_EQ(hints(f.events()), 1u);
  // The hint is sent as a Line in the current stage and is the last event, so nothing else was
  // sent during the silence.
  EXPECT_EQ(f.events().back(), line(std::string(PERMISSION_HINT), 0));

  // New output re-arms it; the phrase is still among the newest three lines.
  append(log, "still waiting\n");
  ASSERT_TRUE(f.wait_until([&](const auto& ev) { return hints(ev) == 2; }));
  std::this_thread::sleep_for(3 * FAST.hint_silence);
  f.finish();
  const auto& events = f.events();
  EXPECT_EQ(hints(events), 2u);
  // Exactly: the two lines, a hint, the next line, a hint.
  EXPECT_EQ(f.line_texts(), (std::vector<std::string>{"Starting the installer", "The installer Asks For Permission now",
                                                      std::string(PERMISSION_HINT), "still waiting",
                                                      std::string(PERMISSION_HINT)}));
  // The hint is no output of the child.
  EXPECT_EQ(copy_recent_lines(f.recent()).size(), 3u);
}

TEST(FollowRunLog, NoHintWithoutAPhraseInTheNewestThreeLines) {
  TempDir dir;
  const fs::path log = dir / "setup.log";
  write_text(log, "");
  Follower f(log, 0, 2);
  // "winget install" is a phrase, but after "one", "two" and "three" it is no longer among the
  // newest three lines, so no hint comes.
  append(log, "winget install --id Git.Git\none\ntwo\nthree\n");
  ASSERT_TRUE(f.wait_until(has_line("three")));
  std::this_thread::sleep_for(4 * FAST.hint_silence);
  EXPECT_EQ(count_text(f.events(), PERMISSION_HINT), 0u);
  // Phrases from every row of the list trigger it, in the current stage.
  for (std::string_view phrase : PERMISSION_HINT_PHRASES) {
    SCOPED_TRACE(std::string(phrase));
    const size_t before = count_text(f.events(), PERMISSION_HINT);
    // Upper-casing each phrase shows the match ignores case. Each new line re-arms the hint, so
    // every phrase adds exactly one.
    append(log, "x " + ascii_upper_for_test(phrase) + " y\n");
    ASSERT_TRUE(f.wait_until([&](const auto& ev) { return count_text(ev, PERMISSION_HINT) == before + 1; }));
    EXPECT_EQ(f.events().back(), line(std::string(PERMISSION_HINT), 2));
  }
}

TEST(FollowRunLog, HintSilenceCountsFromTheStartWhenNothingCame) {
  TempDir dir;
  const fs::path log = dir / "setup.log";
  write_text(log, "");
  auto [tx, rx] = make_channel<JobEvent>();
  auto recent = make_recent_lines();
  // Lines of an earlier step: the new step's follower is silent from its start.
  push_recent_line(recent, "expect a prompt from Windows");
  auto done = make_done_flag();
  std::thread t([&, tx = std::move(tx)] {
    follow_run_log(log, 0, 0, tx, recent, [&] { return done->load(); }, FAST);
  });
  std::vector<Ev> events;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Stops at the first batch of events; the hint should be the only one.
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    events = drain(rx);
    std::this_thread::sleep_for(5ms);
  }
  done->store(true);
  t.join();
  EXPECT_EQ(events, (std::vector<Ev>{line(std::string(PERMISSION_HINT), 0)}));
}

TEST(FollowRunLog, TheProgramsOwnTextsAndLimits) {
  // What the player reads, byte for byte, and what the scripts' authors rely on.
  EXPECT_EQ(PERMISSION_HINT,
            "Windows may be asking for permission to install: if a shield button flashes in the taskbar, click it and "
            "choose Yes");
  EXPECT_EQ(PERMISSION_HINT.size(), 115u);
  EXPECT_EQ(std::vector<std::string_view>(PERMISSION_HINT_PHRASES.begin(), PERMISSION_HINT_PHRASES.end()),
            (std::vector<std::string_view>{"starting package install", "expect a prompt",
                                           "request to run as administrator", "winget install",
                                           "asks for permission"}));
  EXPECT_EQ(STEP_LINE_PREFIX, "==> ");
  EXPECT_EQ(COMPILE_PROGRESS_PREFIX, "compiling the game: ");
  EXPECT_EQ(HD_PROGRESS_PREFIX, "HD textures: ");
  // Changing any of these changes behaviour checked above: the 110-character cut, the 12-line
  // history, the newest three lines searched for phrases.
  EXPECT_EQ(LINE_TEXT_MAX_CHARS, 110u);
  EXPECT_EQ(RECENT_LINES_MAX, 12u);
  EXPECT_EQ(FOLLOW_CHUNK_BYTES, 16384u);
  EXPECT_EQ(PERMISSION_HINT_LINES, 3u);
  // The program follows with the default timing.
  const FollowTiming timing;
  EXPECT_EQ(timing.idle_pause, std::chrono::milliseconds(150));
  EXPECT_EQ(timing.hint_silence, std::chrono::seconds(20));
}

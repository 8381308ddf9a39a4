// The per-frame update without a window: run events into the stage rows,
// the update check's result, elapsed seconds, repaint requests, the
// auto-close after a play-after update and the --shot screenshot, all on a
// clock the test drives. Then the central panel drawn in a UI context, and
// the exit operation against a real child in a job.
#include "window/frame.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/subprocess.h"
#include "platform/winapi.h"
#include "support/child_programs.h"
#include "support/test_support.h"
#include "support/ui_context.h"
#include "support/window_runs.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/look.h"

namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// One-letter aliases let the case table's state lists read as columns, one per stage row.
constexpr StageState W = StageState::Waiting;
constexpr StageState R = StageState::Running;
constexpr StageState D = StageState::Done;
constexpr StageState S = StageState::Skipped;
constexpr StageState F = StageState::Failed;

// This is the repaint_after value of a frame that asked for no timed repaint.
const ms NO_REPAINT{-1};

// Returns the notes of freshly made rows, the baseline that each case's notes list patches.
std::vector<std::string> setup_notes(bool mods) {
  std::vector<std::string> out;
  for (const auto& row : make_stage_rows(mods)) out.push_back(row.note);
  return out;
}

// A window state in a run, with a channel the test sends on and a clock the
// test sets. Each frame gets fresh requests, as the toolkit gives them.
class FrameUpdate : public ::testing::Test {
 protected:
  SetupApp app;
  // The sender is kept so the test can send events; replacing it with an empty sender closes the
  // channel.
  EventSender tx;
  // t0 is read once. clock starts there, and frame_at moves it.
  MonoTime t0 = MonoClock::now();
  MonoTime clock = t0;
  FrameContext frame;

  void SetUp() override {
    auto [s, r] = make_channel<JobEvent>();
    tx = std::move(s);
    app.job_events = std::move(r);
    app.page = SetupPage::Running;
    // The lambda captures this, so app.now returns whatever clock holds at the moment of the call.
    app.now = [this] { return clock; };
  }

  // Sets the clock to t0 plus at, clears the previous requests and applies one frame. The
  // reference returned is to the member frame, which the next call overwrites.
  FrameContext& frame_at(ms at) {
    clock = t0 + at;
    frame = FrameContext{};
    apply_frame(app, frame, app.now());
    return frame;
  }

  // The sender is returned to the caller. Dropping it without sending leaves the receiver in
  // app.check_result with nothing to take.
  Sender<RepoStatus> start_check() {
    auto [s, r] = make_channel<RepoStatus>();
    app.check_result = std::move(r);
    return std::move(s);
  }
};

// ---------------------------------------------------------------------------
// Run events

struct Frame {
  // The frame's offset from t0. All of its events are sent before the frame is applied.
  ms at;
  std::vector<JobEvent> events;
};

// One run scenario: the starting rows, the frames applied, and the state expected after the last
// frame.
struct EventCase {
  const char* name = "";
  bool mods = false;
  std::vector<StageState> start = {};  // empty: the rows as made
  // Progress before the first frame, so a case can show that an error keeps it while a success
  // replaces it.
  float start_progress = 0.0f;
  std::vector<Frame> frames = {};
  std::vector<StageState> states = {};
  std::vector<std::optional<ms>> started = {};  // empty: no row has a start time
  std::vector<uint64_t> elapsed = {};           // empty: every row 0
  std::vector<std::pair<size_t, std::string>> notes = {};  // rows whose note changed
  bool hd_started = false;
  float progress = 0.0f;
  SetupPage page = SetupPage::Running;
  std::string error_text = {};
  // When the run ended, as an offset from t0.
  std::optional<ms> finished_at = {};
  std::string kept_branch = {};
};

const std::vector<EventCase>& event_cases() {
  // Worked example from the first case: Phase(2) at 1000 ms ends rows 0 and 1 and starts row 2 at
  // 1000 ms. At 3500 ms row 2 has run 2.5 s, which counts as 2 whole seconds.
  static const std::vector<EventCase> cases = {
      {.name = "Phase while two rows run ends both and starts the stage afresh",
       .start = {R, R, W, W},
       .frames = {{1000ms, {JobEvent::phase(2)}}, {3500ms, {}}},
       .states = {D, D, R, W},
       .started = {std::nullopt, std::nullopt, 1000ms, std::nullopt},
       .elapsed = {0, 0, 2, 0}},
      {.name = "Phase on a skipped row still ends the running one; the skipped row gets no time",
       .start = {D, R, W, S},
       .frames = {{1000ms, {JobEvent::phase(3)}}},
       .states = {D, D, W, S}},
      {.name = "a second Phase for the running stage restarts its time",
       .frames = {{0ms, {JobEvent::phase(1)}}, {65000ms, {}}, {70000ms, {JobEvent::phase(1)}}, {72500ms, {}}},
       .states = {W, R, W, W},
       .started = {std::nullopt, 70000ms, std::nullopt, std::nullopt},
       .elapsed = {0, 2, 0, 0}},
      {.name = "Phase runs a failed row again",
       .start = {D, F, W, W},
       .frames = {{500ms, {JobEvent::phase(1)}}},
       .states = {D, R, W, W},
       .started = {std::nullopt, 500ms, std::nullopt, std::nullopt}},
      {.name = "Phase beyond the list changes nothing",
       .mods = true,
       .start = {R, W, W, W, W},
       .frames = {{0ms, {JobEvent::phase(5), JobEvent::phase(99)}}},
       .states = {R, W, W, W, W}},
      {.name = "one frame drains every waiting event in order",
       .frames = {{0ms,
                   {JobEvent::phase(0), JobEvent::line("git found", 0), JobEvent::phase(1),
                    JobEvent::line("Receiving objects: 3%", 1), JobEvent::progress(0.2f)}},
                  {2000ms, {JobEvent::phase(2)}}},
       .states = {D, D, R, W},
       .started = {0ms, 0ms, 2000ms, std::nullopt},
       .notes = {{0, "git found"}, {1, "Receiving objects: 3%"}},
       .progress = 0.2f},
      {.name = "an Upscaling line of the HD stage",
       .start = {D, D, D, R},
       .frames = {{0ms, {JobEvent::line("Upscaling 12 of 400", 3)}}},
       .states = {D, D, D, R},
       .notes = {{3, "Upscaling 12 of 400"}},
       .hd_started = true},
      {.name = "an HD textures: line for a skipped HD row sets hd_started and keeps the note",
       .start = {D, D, R, S},
       .frames = {{0ms, {JobEvent::line("HD textures: 40 ready", 3)}}},
       .states = {D, D, R, S},
       .hd_started = true},
      {.name = "a paused-while line of the HD stage",
       .start = {D, D, D, R},
       .frames = {{0ms, {JobEvent::line("paused while the game runs", 3)}}},
       .states = {D, D, D, R},
       .notes = {{3, "paused while the game runs"}},
       .hd_started = true},
      {.name = "a blank before Upscaling is no HD work",
       .start = {D, D, D, R},
       .frames = {{0ms, {JobEvent::line(" Upscaling 1 of 2", 3)}}},
       .states = {D, D, D, R},
       .notes = {{3, " Upscaling 1 of 2"}}},
      {.name = "Upscaling on the game stage is no HD work",
       .start = {D, D, R, W},
       .frames = {{0ms, {JobEvent::line("Upscaling shaders", 2)}}},
       .states = {D, D, R, W},
       .notes = {{2, "Upscaling shaders"}}},
      {.name = "the prefixes are case-sensitive",
       .start = {D, D, D, R},
       .frames = {{0ms, {JobEvent::line("upscaling 1 of 2", 3), JobEvent::line("Hd textures: 3", 3),
                         JobEvent::line("Paused while playing", 3)}}},
       .states = {D, D, D, R},
       .notes = {{3, "Paused while playing"}}},
      {.name = "a Line beyond the list is dropped whole",
       .start = {D, D, D, R},
       .frames = {{0ms, {JobEvent::line("Upscaling 1 of 2", 4), JobEvent::line("HD textures: 1", 9)}}},
       .states = {D, D, D, R}},
      {.name = "the mods row takes its lines; only the HD stage counts as HD work",
       .mods = true,
       .start = {D, D, D, D, R},
       .frames = {{0ms, {JobEvent::line("HD textures: for the jet bike", 4)}}},
       .states = {D, D, D, D, R},
       .notes = {{4, "HD textures: for the jet bike"}}},
      {.name = "progress never goes down",
       .frames = {{0ms, {JobEvent::progress(0.7f), JobEvent::progress(0.5f)}}},
       .states = {W, W, W, W},
       .progress = 0.7f},
      {.name = "a progress that is no number is ignored",
       .frames = {{0ms, {JobEvent::progress(0.3f)}},
                  {10ms, {JobEvent::progress(std::numeric_limits<float>::quiet_NaN())}}},
       .states = {W, W, W, W},
       .progress = 0.3f},
      {.name = "Done after progress 0.7 and 0.5 sets 1 and ends every waiting and running row",
       .start = {D, R, W, W},
       .frames = {{0ms, {JobEvent::progress(0.7f), JobEvent::progress(0.5f)}}, {4000ms, {JobEvent::done(std::nullopt)}}},
       .states = {D, D, D, D},
       .progress = 1.0f,
       .page = SetupPage::Finished,
       .finished_at = 4000ms},
      {.name = "Done without error leaves skipped and failed rows",
       .mods = true,
       .start = {D, R, W, S, F},
       .start_progress = 0.4f,
       .frames = {{9000ms, {JobEvent::done(std::nullopt)}}},
       .states = {D, D, D, S, F},
       .progress = 1.0f,
       .page = SetupPage::Finished,
       .finished_at = 9000ms},
      {.name = "Done with an error fails the running row and keeps progress",
       .start = {D, R, W, W},
       .start_progress = 0.45f,
       .frames = {{3000ms, {JobEvent::done(std::string("git failed\n\nThe full log: C:\\ZKV\\setup.log"))}}},
       .states = {D, F, W, W},
       .progress = 0.45f,
       .page = SetupPage::Stopped,
       .error_text = "git failed\n\nThe full log: C:\\ZKV\\setup.log"},
      {.name = "KeptBranch names the branch",
       .frames = {{0ms, {JobEvent::kept_branch("my-changes-2026-12-12")}}},
       .states = {W, W, W, W},
       .kept_branch = "my-changes-2026-12-12"},
  };
  return cases;
}

// Each case starts from fresh rows for its mods flag and overrides the states it gives. It sends
// each frame's events, applies the frame at its time, then compares every row and the app-level
// fields.
TEST(FrameEvents, CaseTable) {
  for (const EventCase& c : event_cases()) {
    SCOPED_TRACE(c.name);
    SetupApp app;
    app.stages = make_stage_rows(c.mods);
    // Setting a state here sets no start time, so such rows have an empty started unless a Phase
    // starts them.
    for (size_t i = 0; i < c.start.size(); ++i) app.stages[i].state = c.start[i];
    app.progress = c.start_progress;
    app.page = SetupPage::Running;
    auto [tx, rx] = make_channel<JobEvent>();
    app.job_events = std::move(rx);
    const MonoTime t0 = MonoClock::now();

    for (const Frame& f : c.frames) {
      // All events of a frame are queued before apply_frame, which takes the whole queue, in
      // order, in one call.
      for (const JobEvent& e : f.events) ASSERT_TRUE(tx.send(e));
      FrameContext requests;
      apply_frame(app, requests, t0 + f.at);
    }

    const size_t n = app.stages.size();
    // A case must list one state per row: four without mods, five with.
    ASSERT_EQ(c.states.size(), n);
    std::vector<std::string> notes = setup_notes(c.mods);
    // Only the rows a case names get a new note. Every other row must keep its note as made, so a
    // dropped line shows as an unchanged note.
    for (const auto& [row, note] : c.notes) notes[row] = note;
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      const StageRow& row = app.stages[i];
      EXPECT_EQ(row.state, c.states[i]);
      EXPECT_EQ(row.note, notes[i]);
      // An empty started list means no row has a start time. Otherwise a nullopt entry means that
      // row has none.
      const std::optional<ms> want_start = c.started.empty() ? std::nullopt : c.started[i];
      if (want_start) {
        EXPECT_EQ(row.started, t0 + *want_start);
      } else {
        EXPECT_FALSE(row.started);
      }
      // In the drain case, row 1 ran from 0 to 2000 ms yet counts 0. That frame's Phase ends it
      // before the count is updated, so an ended row keeps the count of its last running frame.
      EXPECT_EQ(row.elapsed_secs, c.elapsed.empty() ? 0u : c.elapsed[i]);
    }
    // hd_started is set only by a line for the HD row that starts exactly with "Upscaling", "HD
    // textures:" or "paused while", even when that row is skipped. A leading blank, another case,
    // another row or an index past the list leaves it off.
    EXPECT_EQ(app.hd_started, c.hd_started);
    // Progress only rises and ignores NaN, so 0.7 then 0.5 stays 0.7. A Done without error sets 1;
    // a Done with an error keeps 0.45.
    EXPECT_EQ(app.progress, c.progress);
    EXPECT_EQ(app.page, c.page);
    EXPECT_EQ(app.error_text, c.error_text);
    EXPECT_EQ(app.kept_branch, c.kept_branch);
    if (c.finished_at) {
      EXPECT_EQ(app.finished_at, t0 + *c.finished_at);
    } else {
      EXPECT_FALSE(app.finished_at);
    }
    EXPECT_TRUE(app.job_events) << "the receiving end stays";
  }
}

// The Phase queued before the sender was dropped is still taken, and the closed channel then ends
// the drain. The receiver, the page and the busy repaint stay as in a live run.
TEST_F(FrameUpdate, AClosedChannelEndsTheDrainAndChangesNothingElse) {
  ASSERT_TRUE(tx.send(JobEvent::phase(0)));
  tx = EventSender{};
  FrameContext& f = frame_at(0ms);
  EXPECT_EQ(app.stages[0].state, R);
  EXPECT_TRUE(app.job_events);
  EXPECT_EQ(app.page, SetupPage::Running);
  EXPECT_EQ(f.repaint_after, BUSY_REPAINT_MS);
  EXPECT_FALSE(f.close_requested);
}

TEST_F(FrameUpdate, ElapsedIsWholeSecondsSinceTheStageBegan) {
  ASSERT_TRUE(tx.send(JobEvent::phase(2)));
  struct Case {
    ms at;
    uint64_t secs;
  };
  // Whole seconds are rounded down: 999 ms gives 0, 59,999 ms gives 59 and 3,725,400 ms gives
  // 3,725.
  for (const Case c : {Case{0ms, 0}, Case{999ms, 0}, Case{59999ms, 59}, Case{60000ms, 60}, Case{3725400ms, 3725}}) {
    frame_at(c.at);
    EXPECT_EQ(app.stages[2].elapsed_secs, c.secs) << c.at.count() << " ms";
  }
  // A stage that has ended keeps its last count.
  ASSERT_TRUE(tx.send(JobEvent::phase(3)));
  // At 3,800,000 ms row 2 has ended, so it keeps 3725 rather than 3800. Row 3, just started,
  // counts 0.
  frame_at(3800000ms);
  EXPECT_EQ(app.stages[2].elapsed_secs, 3725u);
  EXPECT_EQ(app.stages[3].elapsed_secs, 0u);
}

// Without an event channel no count is updated, even for a row marked Running that has a start
// time.
TEST_F(FrameUpdate, ElapsedIsLeftAloneWithoutARun) {
  app.job_events.reset();
  app.stages[1].state = R;
  app.stages[1].started = t0;
  frame_at(10000ms);
  EXPECT_EQ(app.stages[1].elapsed_secs, 0u);
}

// ---------------------------------------------------------------------------
// The update check

TEST_F(FrameUpdate, ACheckResultReplacesTheStatusAndEndsTheCheck) {
  // The page shows an update check, not a run, so the job channel is removed.
  app.job_events.reset();
  app.page = SetupPage::Installed;
  Sender<RepoStatus> check = start_check();

  // While the check is under way, the frame asks for busy repaints.
  EXPECT_EQ(frame_at(0ms).repaint_after, BUSY_REPAINT_MS);
  EXPECT_TRUE(app.check_result);

  RepoStatus first;
  first.local_version = "0.7.6";
  first.checked = true;
  RepoStatus second;
  second.local_version = "9.9.9";
  ASSERT_TRUE(check.send(first));
  // Two results are queued, and only the first one is used.
  ASSERT_TRUE(check.send(second));
  FrameContext& f = frame_at(500ms);
  EXPECT_FALSE(app.check_result);
  EXPECT_EQ(app.repo_status.local_version, "0.7.6") << "one result is taken, the rest dropped with the channel";
  EXPECT_TRUE(app.repo_status.checked);
  // Once the check is over, the Installed page asks for no repaint.
  EXPECT_EQ(f.repaint_after, NO_REPAINT);
  EXPECT_FALSE(check.send(RepoStatus{})) << "the receiving end was dropped";
}

TEST_F(FrameUpdate, ACheckWhoseThreadEndsWithoutAResultStaysUnderWay) {
  app.job_events.reset();
  app.page = SetupPage::Installed;
  app.repo_status.local_version = "kept";
  {
    // The sender goes out of scope at the closing brace, as if the checking thread had ended
    // without sending.
    Sender<RepoStatus> check = start_check();
  }
  FrameContext& f = frame_at(0ms);
  // A closed channel without a result is not taken as an answer. The receiver stays, the old
  // status is kept and repaints go on.
  EXPECT_TRUE(app.check_result);
  EXPECT_EQ(app.repo_status.local_version, "kept");
  EXPECT_EQ(f.repaint_after, BUSY_REPAINT_MS);
}

// ---------------------------------------------------------------------------
// Repaint requests

TEST(FrameRepaint, CaseTable) {
  // Each case sets the page, an optional check, play_after and a screenshot path, then applies one
  // frame. It expects the repaint interval asked for and no close.
  struct Case {
    const char* name;
    SetupPage page;
    bool check;
    bool play_after;
    bool shot;
    ms want;
  };
  const std::vector<Case> cases = {
      {"the form asks for none", SetupPage::Form, false, false, false, NO_REPAINT},
      {"the installed page without a check asks for none", SetupPage::Installed, false, false, false, NO_REPAINT},
      {"a run", SetupPage::Running, false, false, false, BUSY_REPAINT_MS},
      {"a run with play_after", SetupPage::Running, false, true, false, BUSY_REPAINT_MS},
      {"an update check", SetupPage::Installed, true, false, false, BUSY_REPAINT_MS},
      {"a check under way on the form", SetupPage::Form, true, false, false, BUSY_REPAINT_MS},
      {"waiting to close after success", SetupPage::Finished, false, true, false, AUTO_CLOSE_REPAINT_MS},
      {"success without play_after", SetupPage::Finished, false, false, false, NO_REPAINT},
      {"a failure with play_after", SetupPage::Stopped, false, true, false, NO_REPAINT},
      {"screenshot mode on the form", SetupPage::Form, false, false, true, SHOT_REPAINT_MS},
      {"screenshot mode in a run", SetupPage::Running, false, false, true, SHOT_REPAINT_MS},
      {"the earliest of several wins", SetupPage::Finished, true, true, true, SHOT_REPAINT_MS},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupApp app;
    app.page = c.page;
    app.play_after = c.play_after;
    const MonoTime now = MonoClock::now();
    // A Finished page here ended one second ago, inside the five seconds before auto-close, so no
    // case closes.
    if (c.page == SetupPage::Finished) app.finished_at = now - 1s;
    // The sender is held in an optional declared outside the if, so it outlives the frame and the
    // check counts as under way.
    std::optional<Sender<RepoStatus>> check;
    if (c.check) {
      auto [s, r] = make_channel<RepoStatus>();
      check = std::move(s);
      app.check_result = std::move(r);
    }
    if (c.shot) app.shot_path = path_text(dir / "shot.bmp");
    FrameContext f;
    apply_frame(app, f, now);
    // When several reasons apply, the shortest interval is asked for, so the last case shows
    // SHOT_REPAINT_MS is the shortest of them.
    EXPECT_EQ(f.repaint_after, c.want);
    EXPECT_FALSE(f.close_requested);
  }
}

// ---------------------------------------------------------------------------
// Auto-close after a successful run that restarts the game

TEST_F(FrameUpdate, ClosesOnTheFirstFrameFiveWholeSecondsAfterSuccess) {
  // With play_after on, a successful run leads the window to close itself.
  app.play_after = true;
  ASSERT_TRUE(tx.send(JobEvent::done(std::nullopt)));
  FrameContext& done = frame_at(10000ms);
  ASSERT_EQ(app.page, SetupPage::Finished);
  EXPECT_EQ(app.finished_at, t0 + 10000ms);
  EXPECT_FALSE(done.close_requested);
  EXPECT_EQ(done.repaint_after, AUTO_CLOSE_REPAINT_MS);

  // Frames every AUTO_CLOSE_REPAINT_MS, from 10,250 ms to just under 15,000 ms, keep asking for
  // repaints and never close.
  for (ms at = 10250ms; at < 15000ms; at += AUTO_CLOSE_REPAINT_MS) {
    FrameContext& f = frame_at(at);
    EXPECT_FALSE(f.close_requested) << at.count() << " ms";
    EXPECT_EQ(f.repaint_after, AUTO_CLOSE_REPAINT_MS);
  }
  // The clock may be set back. 14,999 ms is one millisecond short of five seconds after the end.
  EXPECT_FALSE(frame_at(14999ms).close_requested);
  // Worked example: the run ended at 10,000 ms, so 15,000 ms is the first time at which 5 whole
  // seconds have passed.
  FrameContext& close = frame_at(15000ms);
  EXPECT_TRUE(close.close_requested);
  EXPECT_EQ(close.repaint_after, AUTO_CLOSE_REPAINT_MS);
}

TEST_F(FrameUpdate, AFailedRunWithPlayAfterNeverClosesByItself) {
  app.play_after = true;
  ASSERT_TRUE(tx.send(JobEvent::done(std::string("the update failed"))));
  frame_at(0ms);
  ASSERT_EQ(app.page, SetupPage::Stopped);
  // Ten minutes are checked in 30-second steps. A failure ends on Stopped, which neither closes
  // nor asks for repaints.
  for (ms at = 0ms; at <= 600000ms; at += 30000ms) {
    FrameContext& f = frame_at(at);
    EXPECT_FALSE(f.close_requested) << at.count() << " ms";
    EXPECT_EQ(f.repaint_after, NO_REPAINT);
  }
}

// Without play_after, a success stays open even ten minutes later.
TEST_F(FrameUpdate, ASuccessWithoutPlayAfterStaysOpen) {
  ASSERT_TRUE(tx.send(JobEvent::done(std::nullopt)));
  frame_at(0ms);
  ASSERT_EQ(app.page, SetupPage::Finished);
  EXPECT_FALSE(frame_at(600000ms).close_requested);
}

// ---------------------------------------------------------------------------
// The --shot screenshot

class Screenshot : public FrameUpdate {
 protected:
  TempDir dir;
  // Each test gets its own folder, and the shot path inside it is fixed when the fixture is built.
  fs::path shot = dir / "shot.bmp";

  void SetUp() override {
    // The base setup runs first, so the channel, the clock and the Running page are in place
    // before the shot path is added.
    FrameUpdate::SetUp();
    app.shot_path = path_text(shot);
  }

  // Reads the screenshot state stored in app.shot_state through read_screenshot_state.
  ScreenshotState state() const { return read_screenshot_state(app.shot_state); }

  // A 2 by 1 image: 8 bytes, four per pixel in RGBA order, with both pixels opaque.
  CapturedImage small_image() const {
    CapturedImage image;
    image.width = 2;
    image.height = 1;
    image.rgba = {10, 20, 30, 255, 40, 50, 60, 255};
    return image;
  }
};

// On the form the page is settled from the first frame. The image is asked for exactly one second
// later, and the window closes on the frame after it is written.
TEST_F(Screenshot, OnTheFormOneSecondAfterTheFirstFrameThenClosedOnceWritten) {
  app.job_events.reset();
  app.page = SetupPage::Form;

  FrameContext& first = frame_at(0ms);
  // The first frame records when the page became settled.
  EXPECT_EQ(app.shot_ready_since, t0);
  EXPECT_FALSE(first.screenshot_callback);
  EXPECT_EQ(first.repaint_after, SHOT_REPAINT_MS);
  EXPECT_FALSE(frame_at(999ms).screenshot_callback);
  // Before the one-second mark no request is made, and the state stays Idle.
  EXPECT_EQ(state(), ScreenshotState::Idle);

  FrameContext& asked = frame_at(1000ms);
  ASSERT_TRUE(asked.screenshot_callback);
  EXPECT_EQ(state(), ScreenshotState::Requested);
  EXPECT_FALSE(asked.close_requested);
  // The callback is moved out before the next frame_at, which replaces frame and would destroy it.
  ScreenshotCallback callback = std::move(asked.screenshot_callback);

  // Until the toolkit delivers the image, nothing more is asked.
  FrameContext& waiting = frame_at(1100ms);
  // While the state is Requested no second callback is handed out, and shot_ready_since is not
  // reset.
  EXPECT_FALSE(waiting.screenshot_callback);
  EXPECT_FALSE(waiting.close_requested);
  EXPECT_EQ(waiting.repaint_after, SHOT_REPAINT_MS);
  EXPECT_EQ(app.shot_ready_since, t0);

  const CapturedImage image = small_image();
  // The callback writes the image to the path. The file must hold exactly the bytes that
  // screenshot_bmp_bytes gives for it.
  callback(image);
  EXPECT_EQ(state(), ScreenshotState::Written);
  const auto written = read_file_bytes(shot);
  ASSERT_TRUE(written);
  const std::vector<uint8_t> want = screenshot_bmp_bytes(image);
  EXPECT_EQ(*written, std::string(want.begin(), want.end()));

  // The close comes on the frame after the state becomes Written.
  FrameContext& closing = frame_at(1200ms);
  EXPECT_TRUE(closing.close_requested);
  EXPECT_FALSE(closing.screenshot_callback);
}

// On the Installed page the settle time is the frame that takes the check result, so the shot
// waits for that result.
TEST_F(Screenshot, OnTheInstalledPageOneSecondAfterTheCheckResult) {
  app.job_events.reset();
  app.page = SetupPage::Installed;
  Sender<RepoStatus> check = start_check();

  frame_at(0ms);
  frame_at(2000ms);
  EXPECT_FALSE(app.shot_ready_since) << "the page is not settled while the check is under way";

  RepoStatus status;
  status.checked = true;
  ASSERT_TRUE(check.send(status));
  frame_at(3000ms);
  // Worked example: the result arrives at 3,000 ms, so the request comes at 4,000 ms and not at
  // 3,999 ms.
  EXPECT_EQ(app.shot_ready_since, t0 + 3000ms);
  EXPECT_FALSE(frame_at(3999ms).screenshot_callback);
  EXPECT_EQ(state(), ScreenshotState::Idle);
  EXPECT_TRUE(frame_at(4000ms).screenshot_callback);
  EXPECT_EQ(state(), ScreenshotState::Requested);
}

// A Running page keeps asking for screenshot repaints but never settles. The frame that applies
// Done, with or without an error, settles it.
TEST_F(Screenshot, ARunningPageNeverSettlesAndAnEndedRunDoes) {
  for (ms at : {0ms, 60000ms}) {
    FrameContext& f = frame_at(at);
    EXPECT_FALSE(f.screenshot_callback);
    EXPECT_EQ(f.repaint_after, SHOT_REPAINT_MS);
  }
  EXPECT_FALSE(app.shot_ready_since);

  ASSERT_TRUE(tx.send(JobEvent::done(std::string("failed"))));
  frame_at(61000ms);
  EXPECT_EQ(app.shot_ready_since, t0 + 61000ms);

  // Never cleared: a page that runs again does not put the screenshot off.
  app.page = SetupPage::Running;
  frame_at(61500ms);
  EXPECT_EQ(app.shot_ready_since, t0 + 61000ms);
  // 62,000 ms is one second after the 61,000 ms settle time, so the request comes even though the
  // page is Running again.
  EXPECT_TRUE(frame_at(62000ms).screenshot_callback);
}

// A write into a folder that does not exist does not create that folder. Yet the state still
// becomes Written and the window still closes.
TEST_F(Screenshot, AFileThatCannotBeWrittenStillClosesTheWindow) {
  app.job_events.reset();
  app.page = SetupPage::Form;
  const fs::path missing = dir / "no such folder";
  app.shot_path = path_text(missing / "shot.bmp");
  frame_at(0ms);
  FrameContext& asked = frame_at(1000ms);
  ASSERT_TRUE(asked.screenshot_callback);
  ScreenshotCallback callback = std::move(asked.screenshot_callback);
  callback(small_image());
  EXPECT_EQ(state(), ScreenshotState::Written);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(frame_at(1100ms).close_requested);
}

// Changing shot_path after the request does not move the write: the callback writes to the path
// that was set when it was handed out.
TEST_F(Screenshot, TheCallbackKeepsItsOwnCopyOfThePath) {
  app.job_events.reset();
  app.page = SetupPage::Form;
  frame_at(0ms);
  FrameContext& asked = frame_at(1000ms);
  ASSERT_TRUE(asked.screenshot_callback);
  ScreenshotCallback callback = std::move(asked.screenshot_callback);
  app.shot_path = path_text(dir / "other.bmp");
  callback(small_image());
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_FALSE(fs::exists(dir / "other.bmp"));
}

// ---------------------------------------------------------------------------
// The central panel, drawn in a UI context without a window

TEST(CentralPanel, CoversTheWholeWindowWithThePageFillAndMargin) {
  // The UI context is 760 by 560 and is reused for both scales. So the panel's position and size
  // must not grow with the scale, while its padding does.
  UiContext ui(ImVec2(760.0f, 560.0f));
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    // Sets the UI scale for this pass; as a scoped object, it restores the old scale at the end of
    // the loop body.
    ScopedUiScale scoped(scale);
    SetupApp app;
    FrameContext f;
    f.ui = ui.get();
    // update_setup_app draws the page into the context given in f.ui.
    ui.frame([&] { update_setup_app(app, f); });

    ImGuiWindow* panel = ImGui::FindWindowByName("##page");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Pos.x, 0.0f);
    EXPECT_EQ(panel->Pos.y, 0.0f);
    EXPECT_EQ(panel->Size.x, 760.0f);
    EXPECT_EQ(panel->Size.y, 560.0f);
    // The padding is 28 points, which is 28 pixels at scale 1 and 42 at scale 1.5.
    EXPECT_EQ(panel->WindowPadding.x, 28.0f * scale);
    EXPECT_EQ(panel->WindowPadding.y, 28.0f * scale);
    EXPECT_EQ(panel->WindowBorderSize, 0.0f);
    EXPECT_EQ(panel->WindowRounding, 0.0f);
    for (ImGuiWindowFlags flag :
         {ImGuiWindowFlags_NoTitleBar, ImGuiWindowFlags_NoResize, ImGuiWindowFlags_NoMove,
          ImGuiWindowFlags_NoScrollbar, ImGuiWindowFlags_NoCollapse, ImGuiWindowFlags_NoSavedSettings,
          ImGuiWindowFlags_NoBringToFrontOnFocus}) {
      // Each flag is tested on its own, since Flags holds them as bits.
      EXPECT_TRUE(panel->Flags & flag) << "flag " << flag;
    }
    // The background: one opaque rectangle in the page fill over the window.
    ImVec2 lo(1e9f, 1e9f);
    ImVec2 hi(-1e9f, -1e9f);
    for (const ImDrawVert& v : panel->DrawList->VtxBuffer) {
      // Only vertices in PANEL_FILL are measured, and the box they span must cover the window
      // exactly.
      if (v.col != PANEL_FILL) continue;
      lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
      hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
    }
    EXPECT_EQ(lo.x, 0.0f);
    EXPECT_EQ(lo.y, 0.0f);
    EXPECT_EQ(hi.x, 760.0f);
    EXPECT_EQ(hi.y, 560.0f);
    // The panel's style does not leak into what is drawn after it.
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, ImGuiStyle().WindowPadding.x);
    // Empty style and colour stacks show that every push made for the panel was popped.
    EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
    EXPECT_EQ(GImGui->ColorStack.Size, 0);
  }
}

// The frame time comes from app.now, not from the system clock: the started row records a fixed
// time 1000 hours ahead.
TEST(CentralPanel, TheFrameRunsOnTheStatesClock) {
  UiContext ui;
  SetupApp app;
  const MonoTime fixed = MonoClock::now() + 1000h;
  app.now = [fixed] { return fixed; };
  auto [tx, rx] = make_channel<JobEvent>();
  app.job_events = std::move(rx);
  app.page = SetupPage::Running;
  ASSERT_TRUE(tx.send(JobEvent::phase(1)));
  FrameContext f;
  f.ui = ui.get();
  ui.frame([&] { update_setup_app(app, f); });
  EXPECT_EQ(app.stages[1].state, R);
  EXPECT_EQ(app.stages[1].started, fixed);
  EXPECT_EQ(f.repaint_after, BUSY_REPAINT_MS);
}

// ---------------------------------------------------------------------------
// The exit operation against a real child

TEST(StopOnExit, EndsTheRunningStepsJobWithExitCodeOne) {
  SetupApp app;
  // ChildInSlot starts a child that sleeps for 600,000 ms and puts it in app.running_child, inside
  // a job by default.
  ChildInSlot child(app.running_child, {"sleep", "600000"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.in_job());
  ASSERT_TRUE(child.still_running());

  // stop_on_exit ends the job's process, which then reports exit code 1.
  stop_on_exit(app);

  EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(1u));
  // Emptying the slot is the step runner's part, not the cancel's.
  std::lock_guard lock(app.running_child->mutex);
  EXPECT_EQ(app.running_child->child, child.running());
}

TEST(StopOnExit, WithPlayAfterTheChildKeepsRunning) {
  // The child ends by itself with 7 once it may: a kill would have given 1.
  TempDir dir;
  SetupApp app;
  app.play_after = true;
  // wait-file waits up to 600,000 ms for the go file and then exits with the code given after
  // exit.
  ChildInSlot child(app.running_child, {"wait-file", path_text(dir / "go"), "600000", "exit", "7"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.in_job());

  stop_on_exit(app);

  EXPECT_TRUE(child.still_running());
  // Creating the file lets the child finish on its own.
  write_text(dir / "go", "");
  EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(7u));
}

// Both calls, on the app's empty slot and on a temporary default slot, return with nothing to end
// and leave the slot empty.
TEST(StopOnExit, AnEmptySlotIsNothingToDo) {
  SetupApp app;
  stop_on_exit(app);
  cancel_running_step(app.running_child);
  cancel_running_step(RunningChildSlot{});
  EXPECT_FALSE(app.running_child->child);
}

TEST(StopOnExit, TheWindowsExitOperationRunsIt) {
  SetupApp app;
  ChildInSlot child(app.running_child, {"sleep", "600000"});
  ASSERT_TRUE(child.started());
  CreationContext creation;
  // create_setup_app takes the state by move, and on_exit on the result must still end the child
  // started in it.
  std::unique_ptr<WindowApp> window_app = create_setup_app(creation, std::move(app));
  window_app->on_exit();
  EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(1u));
}

TEST(CancelRunningStep, AChildWithoutAJobIsEndedByItsIdWithExitCodeOne) {
  SetupApp app;
  // The third argument, false, starts the child outside any job, so the cancel has to end the
  // process by its id. The exit code is 1 either way.
  ChildInSlot child(app.running_child, {"sleep", "600000"}, false);
  ASSERT_TRUE(child.started());
  ASSERT_FALSE(child.running()->job.valid());
  cancel_running_step(app.running_child);
  EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(1u));
}

// Two cancels before the slot empties end the child once, with code 1, and the second cancel does
// not fail.
TEST(CancelRunningStep, ASecondCancelBeforeTheSlotEmptiesIsHarmless) {
  SetupApp app;
  ChildInSlot child(app.running_child, {"sleep", "600000"});
  ASSERT_TRUE(child.started());
  cancel_running_step(app.running_child);
  cancel_running_step(app.running_child);
  EXPECT_EQ(child.exit_code(), std::optional<uint32_t>(1u));
}

}  // namespace

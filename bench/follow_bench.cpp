// How fast the follower turns a busy build's run log into events, beside a
// plain read-and-split of the same file, and what an idle follower costs.
//
//   follow_bench [MEGABYTES] [FOLDER]     (defaults: 200, the temp folder)
//
// 1. A writer appends build-like output (compile lines, counters, step lines,
//    warnings) in 64 KiB writes while a follower follows the file live.
// 2. The finished file is split into lines by a plain loop (read, find the
//    line feeds, count), and followed again from its start.
// 3. A follower waits on a file that stays idle; the process's CPU time per
//    second of that wait is printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/follow.h"
#include "platform/files.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// About 1 MiB of output the way the setup script prints it during the build.
std::string sample_block(uint64_t& counter) {
  std::string block;
  char line[256];
  while (block.size() < (1u << 20)) {
    const uint64_t n = counter++;
    if (n % 997 == 0) {
      block += "==> Scanning the recompiled functions\n";
    } else if (n % 50 == 0) {
      std::snprintf(line, sizeof line, "compiling the game: %llu of about 40000 files\n",
                    static_cast<unsigned long long>(n % 40000));
      block += line;
    } else if (n % 37 == 0) {
      std::snprintf(line, sizeof line,
                    "C:\\zkv\\port\\src\\recomp\\func_%06llu.cpp(12): warning C4244: conversion from 'uint64_t' "
                    "to 'uint32_t', possible loss of data\n",
                    static_cast<unsigned long long>(n));
      block += line;
    } else {
      std::snprintf(line, sizeof line,
                    "[%llu/40000] Building CXX object CMakeFiles/ZendrovarRecomp.dir/src/recomp/"
                    "func_%06llu.cpp.obj\r\n",
                    static_cast<unsigned long long>(n % 40000), static_cast<unsigned long long>(n));
      block += line;
    }
  }
  return block;
}

struct FollowResult {
  double seconds = 0;
  uint64_t events = 0;
  uint64_t lines = 0;
};

// Follows the file with a consumer draining the events as a front end would.
enum class Consumer { Frames, Blocking };

FollowResult follow_file(const fs::path& path, uint64_t offset, Consumer mode, const std::function<bool()>& is_done,
                         const std::function<void()>& while_following = {}) {
  const bool blocking = mode == Consumer::Blocking;
  auto [tx, rx] = make_channel<JobEvent>();
  std::atomic<uint64_t> events{0}, lines{0};
  // Drains once per frame, as the window does, or blocks in recv, as the
  // launcher does (then every event may wake it).
  std::thread consumer([&events, &lines, blocking, rx = std::move(rx)]() mutable {
    if (blocking) {
      while (auto e = rx.recv()) {
        ++events;
        if (e->kind == JobEventKind::Line) ++lines;
      }
      return;
    }
    JobEvent e;
    for (;;) {
      RecvStatus status;
      while ((status = rx.try_recv(e)) == RecvStatus::Value) {
        ++events;
        if (e.kind == JobEventKind::Line) ++lines;
      }
      if (status == RecvStatus::Closed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  });
  const auto start = Clock::now();
  std::thread follower([&, tx = std::move(tx)] {
    follow_run_log(path, offset, 2, tx, make_recent_lines(), is_done);
  });
  if (while_following) while_following();
  follower.join();
  FollowResult r;
  r.seconds = seconds_since(start);
  consumer.join();
  r.events = events;
  r.lines = lines;
  return r;
}

struct SplitResult {
  double seconds = 0;
  uint64_t lines = 0;
};

SplitResult plain_split(const fs::path& path) {
  const auto start = Clock::now();
  OsFile f = open_read_shared(path);
  std::vector<char> buf(FOLLOW_CHUNK_BYTES);
  std::string pending;
  uint64_t lines = 0;
  for (;;) {
    const int64_t n = read_some(f, buf.data(), buf.size());
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<size_t>(n));
    size_t from = 0;
    while (const void* hit = std::memchr(pending.data() + from, '\n', pending.size() - from)) {
      from = static_cast<size_t>(static_cast<const char*>(hit) - pending.data()) + 1;
      ++lines;
    }
    pending.erase(0, from);
  }
  if (!pending.empty()) ++lines;
  return {seconds_since(start), lines};
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path log = folder / "zkv-follow-bench.log";

  uint64_t counter = 0;
  std::vector<std::string> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(sample_block(counter));

  // 1. Live: the writer appends while the follower follows.
  { OsFile truncate = create_truncate_shared(log); }
  std::atomic<bool> written{false};
  double writer_seconds = 0;
  uint64_t total_bytes = 0;
  const FollowResult live = follow_file(log, 0, Consumer::Frames, [&] { return written.load(); }, [&] {
    OsFile out = open_append_shared(log);
    const auto start = Clock::now();
    for (uint64_t i = 0; total_bytes < megabytes << 20; ++i) {
      const std::string& block = blocks[i % blocks.size()];
      for (size_t at = 0; at < block.size(); at += 65536) {
        const std::string_view piece = std::string_view(block).substr(at, 65536);
        if (!write_all(out, piece)) {
          std::fprintf(stderr, "writing %s failed\n", path_text(log).c_str());
          std::exit(1);
        }
        total_bytes += piece.size();
      }
    }
    writer_seconds = seconds_since(start);
    written = true;
  });
  const double file_mb = static_cast<double>(total_bytes) / (1 << 20);

  // 2. The finished file: plain split and the follower, best of three each.
  SplitResult split{1e9, 0};
  FollowResult again{1e9, 0, 0}, again_blocking{1e9, 0, 0};
  for (int round = 0; round < 3; ++round) {
    const SplitResult s = plain_split(log);
    if (s.seconds < split.seconds) split = s;
    const FollowResult f = follow_file(log, 0, Consumer::Frames, [] { return true; });
    if (f.seconds < again.seconds) again = f;
    const FollowResult b = follow_file(log, 0, Consumer::Blocking, [] { return true; });
    if (b.seconds < again_blocking.seconds) again_blocking = b;
  }

  std::printf("run log: %.0f MB, %llu lines\n", file_mb, static_cast<unsigned long long>(split.lines));
  std::printf("live:     writer %.0f MB/s; follower done %.2f s after start: %.0f MB/s (%llu events, %llu lines)\n",
              file_mb / writer_seconds, live.seconds, file_mb / live.seconds,
              static_cast<unsigned long long>(live.events), static_cast<unsigned long long>(live.lines));
  std::printf("finished: plain read-and-split %.0f MB/s\n", file_mb / split.seconds);
  std::printf("finished: follower %.0f MB/s (events drained per 16 ms frame), ratio %.3f\n", file_mb / again.seconds,
              split.seconds / again.seconds);
  std::printf("finished: follower %.0f MB/s (a receiver blocked in recv), ratio %.3f\n",
              file_mb / again_blocking.seconds, split.seconds / again_blocking.seconds);

  // 3. Idle: nothing is written; the follower wakes every FOLLOW_IDLE_MS.
  const double idle_seconds = 5.0;
  std::atomic<bool> stop{false};
  std::optional<double> cpu_before, cpu_after;
  (void)follow_file(log, total_bytes, Consumer::Blocking, [&] { return stop.load(); }, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu_before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    cpu_after = process_cpu_seconds();
    stop = true;
  });
  if (cpu_before && cpu_after) {
    std::printf("idle:     %.3f ms of CPU per second (whole process, receiver blocked, %.0f s)\n",
                (*cpu_after - *cpu_before) * 1000.0 / idle_seconds, idle_seconds);
  } else {
    std::printf("idle:     CPU time not available\n");
  }

  std::error_code ec;
  fs::remove(log, ec);
  return 0;
}

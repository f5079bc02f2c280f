// What kv2wav writes, and what it leaves alone: targets that are not
// regular files, links, its own inputs, existing files, and every way the
// tool can end.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
// libsndfile joins the container and the sample encoding in one value; this one is passed to
// audioFrames for the WAV files.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Lists one folder without descending into it; subfolders appear by name. The result can be
// compared directly with a literal list or with an earlier listing.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no specified order, so without the sort equal folders
  // could compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// Looks for .part anywhere in a name, directly in this folder only. A test that writes to a
// subfolder has to pass that subfolder.
bool hasTemporary(const std::string& folder) {
  for (const std::string& name : filesIn(folder)) {
    if (name.find(".part") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A character device in the scratch folder like the system's `name`
// (/dev/null, /dev/full), so that a tool that replaced it would harm only
// the copy; empty when devices cannot be made here (not root).
std::string deviceLike(const Scratch& dir, const char* name) {
  struct stat st;
  // Skips the five characters of "/dev/", so "/dev/null" becomes "null" in the scratch folder.
  // name must start with that prefix.
  const std::string path = dir.path(name + 5);
  // st_rdev holds the device number of the original; a node made with the same number reaches the
  // same driver and so behaves the same.
  if (::stat(name, &st) != 0 || ::mknod(path.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) {
    return "";
  }
  return path;
}

// lstat does not follow links, so a symbolic link to a device does not count as one. A path that
// cannot be examined gives false.
bool isCharacterDevice(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Reads a FIFO to its end in a thread, as a player would.
class FifoReader {
 public:
  // Opening a FIFO for reading blocks until a writer opens it, so the read needs a thread of its
  // own; on the test's thread it would wait for a tool that has not been started yet.
  explicit FifoReader(const std::string& path)
      : thread_([this, path] { bytes_ = readBytes(path); }) {}
  // The join comes first: until the thread has ended, bytes_ may still be being assigned. Call it
  // once for each reader, before the reader goes away, since destroying a joinable std::thread
  // ends the program.
  std::vector<uint8_t> finish() {
    thread_.join();
    return bytes_;
  }

 private:
  // Declared before thread_ because members are built in this order: the thread assigns bytes_ and
  // may start at once, so bytes_ has to exist by then.
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

// Writing to a temporary and renaming it would replace a FIFO or device with a regular file. The
// test checks both halves: the reader gets the same audio as a library render, and the target
// keeps its type.
TEST(ToolFiles, TargetsThatAreNotRegularFilesAreWrittenStraight) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender expected = renderInFreshProcess(preset);
  struct Case {
    const char* format;
    int sndfile;
  };
  for (const Case& c : {Case{"wav", kWav}, Case{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                        Case{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
    const std::string fifo = dir.path(std::string("fifo_") + c.format);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Has to start before the tool, which is run to its end on the next line and could not finish
    // writing without a reader.
    FifoReader reader(fifo);
    const ToolRun run = runTool({"render", preset, "-o", fifo, "--format", c.format});
    const std::vector<uint8_t> heard = reader.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    // lstat looks at the name itself, so a regular file put in place of the FIFO would show here.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.format;
    writeBytes(dir.path("heard"), heard);
    if (c.sndfile == (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)) {
      // A stream's header cannot hold its length; decode what is there.
      SF_INFO info{};
      SNDFILE* sf = sf_open(dir.path("heard").c_str(), SFM_READ, &info);
      ASSERT_NE(sf, nullptr);
      // The 64 spare samples, 32 stereo frames, let a stream that is too long be noticed. For a
      // buffer of 400 bytes, 264 samples are allotted and 132 frames requested, but exactly 100
      // must come back.
      std::vector<int16_t> samples(expected.buffer.size() / 2 + 64);
      const sf_count_t n =
          sf_readf_short(sf, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
      sf_close(sf);
      ASSERT_EQ(static_cast<size_t>(n), expected.buffer.size() / 4);
      EXPECT_EQ(std::memcmp(samples.data(), expected.buffer.data(), expected.buffer.size()), 0);
    } else {
      EXPECT_EQ(audioFrames(dir.path("heard"), c.sndfile), expected.buffer) << c.format;
    }
  }
  // Kept in sorted order to match filesIn. "null" sorts after "heard", so appending it below keeps
  // the order.
  std::vector<std::string> left = {"bass.syn", "fifo_aiff", "fifo_flac", "fifo_wav", "heard"};
  const std::string null = deviceLike(dir, "/dev/null");
  if (!null.empty()) {
    const ToolRun toNull = runTool({"render", preset, "-o", null});
    EXPECT_EQ(toNull.status, 0) << toNull.err;
    EXPECT_TRUE(isCharacterDevice(null));
    left.push_back("null");
  }
  EXPECT_EQ(filesIn(dir.path("")), left);
}

// One link points at an existing file by a relative path, the other at a name not there yet. In
// both cases the link must stay a link and the audio must land in the real folder.
TEST(ToolFiles, LinksAreFollowed) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(1).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender expected = renderInFreshProcess(preset);
  fs::create_directory(dir.path("real"));
  writeText(dir.path("real/old.wav"), "old");
  fs::create_symlink("real/old.wav", dir.path("link.wav"));
  fs::create_symlink(dir.path("real/new.wav"), dir.path("dangling.wav"));
  for (const char* link : {"link.wav", "dangling.wav"}) {
    const ToolRun run = runTool({"render", preset, "-o", dir.path(link)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.path(link))) << link;
    EXPECT_EQ(audioFrames(dir.path(link), kWav), expected.buffer) << link;
  }
  // new.wav shows that the dangling link's target was created, and the exact list leaves no room
  // for a temporary file beside it.
  EXPECT_EQ(filesIn(dir.path("real")), (std::vector<std::string>{"new.wav", "old.wav"}));
}

// Covers an input reached by its own name, by the name derived for a folder target, and through
// links. The inputs are compared byte for byte after each attempt.
TEST(ToolFiles, InputsAreNeverWrittenOver) {
  Scratch dir;
  const std::vector<uint8_t> preset = audiblePreset(0).fileImage(2, 15);
  writeBytes(dir.path("keep.syn"), preset);
  writeBytes(dir.path("mybass.wav"), preset);
  // A hard link shares the file but not the path, so comparing names would not reveal that it is
  // the input.
  fs::create_hard_link(dir.path("keep.syn"), dir.path("hard.wav"));
  fs::create_symlink("keep.syn", dir.path("soft.wav"));
  writeText(dir.path("p.json"), "{}");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // In the second row the output is a folder: mybass.wav gives the stem mybass, and adding .wav
  // leads straight back to the input.
  const Case cases[] = {
      {{"render", dir.path("keep.syn"), "-o", dir.path("keep.syn")}, "keep.syn is an input"},
      {{"render", dir.path("mybass.wav"), "-o", dir.path("")}, "mybass.wav is an input"},
      {{"render", dir.path("keep.syn"), "-o", dir.path("hard.wav")}, "hard.wav is the input"},
      {{"render", dir.path("keep.syn"), "-o", dir.path("soft.wav")}, "soft.wav is the input"},
      {{"preset", "build", dir.path("p.json"), "-o", dir.path("p.json")}, "is the input"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 1) << c.args[3];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refusal has to come before the work, so no report of rendered frames may appear.
    EXPECT_EQ(run.err.find("frames"), std::string::npos) << "nothing renders: " << run.err;
    EXPECT_EQ(readBytes(dir.path("keep.syn")), preset);
    EXPECT_EQ(readBytes(dir.path("mybass.wav")), preset);
    EXPECT_EQ(readBytes(dir.path("p.json")), (std::vector<uint8_t>{'{', '}'}));
  }
  EXPECT_FALSE(hasTemporary(dir.path("")));
}

// The first half replaces a file and expects the new audio under the old permissions. The second
// half expects an existing file to be left alone while the other preset of the same run is still
// rendered.
TEST(ToolFiles, ExistingFilesKeepTheirModeOrAreSkippedWithNoClobber) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(2).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender expected = renderInFreshProcess(preset);
  writeText(dir.path("private.wav"), "old");
  // Mode 0640, which differs from the 0644 a new file commonly gets, so a mode that was not
  // carried over would show.
  fs::permissions(dir.path("private.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const ToolRun replaced = runTool({"render", preset, "-o", dir.path("private.wav")});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(audioFrames(dir.path("private.wav"), kWav), expected.buffer);
  EXPECT_EQ(fs::status(dir.path("private.wav")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  fs::create_directory(dir.path("out"));
  writeText(dir.path("out/bass.wav"), "old");
  ASSERT_EQ(audiblePreset(1).saveToFile(dir.path("lead.syn").c_str(), 2, 15), 1);
  for (const char* flag : {"-n", "--no-clobber"}) {
    const ToolRun run =
        runTool({"render", preset, dir.path("lead.syn"), "-o", dir.path("out"), flag});
    // A skipped file is not a failure: the run still ends with 0.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("out/bass.wav: skipped, the file exists"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes(dir.path("out/bass.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::exists(dir.path("out/lead.wav")));
    // Otherwise the second flag would find lead.wav in place and skip it too, and the check that
    // it exists would prove nothing.
    fs::remove(dir.path("out/lead.wav"));
  }
}

// A batch of renders long enough for a signal to land while they render
// or write.
std::vector<std::string> longBatch(const Scratch& dir, int count, const char* jobs) {
  // The outputs go to out, which the caller has to create before starting the tool. The presets
  // follow the options, and p0.syn becomes out/p0.wav.
  std::vector<std::string> args = {"render", "-j", jobs, "-o", dir.path("out")};
  for (int i = 0; i < count; ++i) {
    kv::Preset p = audiblePreset(i);
    // A slow tempo and a long tail stretch each render.
    p.tempo = 20;
    p.tailTicks = 20000;
    const std::string path = dir.path("p" + std::to_string(i) + ".syn");
    p.saveToFile(path.c_str(), 2, 15);
    args.push_back(path);
  }
  return args;
}

// Twelve rounds, three signals at four delays, so that a signal can land at different stages of
// the run. The outcome may vary with timing; what must hold is that nothing is left half done.
TEST(ToolFiles, SignalsLeaveNoTemporaryAndNoWorkerBehind) {
  Scratch dir;
  const std::vector<std::string> args = longBatch(dir, 8, "2");
  fs::create_directory(dir.path("out"));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int delayMs : {0, 30, 120, 400}) {
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delayMs) + " ms");
      // Puts the three-byte "old" back before each round, so a file's size later tells whether it
      // was replaced.
      for (int i = 0; i < 8; ++i) {
        writeText(dir.path("out/p" + std::to_string(i) + ".wav"), "old");
      }
      const pid_t pid = startTool(args, dir.path("err"));
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(pid, signal);
      const int status = waitTool(pid);
      // Both endings are accepted, because the tool may die of the signal or exit by itself.
      EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
      // Taken right after the tool is gone; a second listing that differs would mean something
      // went on writing.
      const std::vector<std::string> atExit = filesIn(dir.path("out"));
      // Long enough for a worker that outlived the tool to write.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      EXPECT_EQ(filesIn(dir.path("out")), atExit);
      EXPECT_FALSE(hasTemporary(dir.path("out")));
      for (const std::string& name : atExit) {
        const std::vector<uint8_t> bytes = readBytes(dir.path("out/" + name));
        // Three bytes is the untouched "old". Another size means a new file, which must then read
        // as a WAV with audio in it.
        if (bytes.size() != 3) {
          EXPECT_FALSE(audioFrames(dir.path("out/" + name), kWav).empty()) << name;
        }
      }
    }
  }
}

TEST(ToolFiles, AWorkerThatCannotStartStopsTheOthers) {
  Scratch dir;
  // Six jobs for six presets. At 1 GiB each, three stacks take 3,221,225,472 bytes and a fourth
  // would pass the 3,500,000,000 allowed, so not all six workers can start.
  const std::vector<std::string> args = longBatch(dir, 6, "6");
  fs::create_directory(dir.path("out"));
#ifdef KV2WAV_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than this leaves";
#endif
  // Thread stacks of 1 GiB in 3.5 GB of address space: a few workers start,
  // not six.
  const pid_t pid = startTool(args, dir.path("err"), {uint64_t{1} << 30, 3'500'000'000});
  const int status = waitTool(pid);
  // An uncaught exception from a failed thread start would abort the process with a signal; a
  // normal exit shows that the failure was handled.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The file is read twice, once for the pointer and once for the size. Both temporaries live
  // until the string has copied the bytes.
  const std::string err(reinterpret_cast<const char*>(readBytes(dir.path("err")).data()),
                        readBytes(dir.path("err")).size());
  EXPECT_NE(err.find("cannot start a worker"), std::string::npos) << err;
  const std::vector<std::string> atExit = filesIn(dir.path("out"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(filesIn(dir.path("out")), atExit);
  EXPECT_FALSE(hasTemporary(dir.path("out")));
}

// The first runs close the pipe after 100 bytes, as head would. The last one reads everything and
// checks that the piped WAV carries the same audio as a library render.
TEST(ToolFiles, ABrokenPipeEndsQuietly) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  for (const char* format : {"wav", "raw", "flac"}) {
    const ToolRun run = runToolIntoPipe({"render", preset, "-o", "-", "--format", format}, 100);
    EXPECT_EQ(run.out.size(), 100u);
    // status is the raw wait status here, so the macros are needed. Death by SIGPIPE and a normal
    // exit with 0 both count as quiet.
    EXPECT_TRUE((WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE) ||
                (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0))
        << format << " " << run.status;
    EXPECT_EQ(run.err.find("kv2wav:"), std::string::npos) << run.err;
  }
  // SIZE_MAX sets no practical bound, so this run is not cut off.
  const ToolRun whole = runToolIntoPipe({"render", preset, "-o", "-", "--quiet"}, SIZE_MAX);
  EXPECT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
  writeBytes(dir.path("piped.wav"), std::vector<uint8_t>(whole.out.begin(), whole.out.end()));
  EXPECT_EQ(audioFrames(dir.path("piped.wav"), kWav), renderInFreshProcess(preset).buffer);
}

// As compressors do: binary output is not sent to a terminal unless forced.
TEST(ToolFiles, StandardOutputOnATerminalTakesNoBinaryWithoutForce) {
  Scratch dir;
  const std::string preset = dir.path("p.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  // The JSON serves twice: as input for the build row, and as the text that show must also print
  // on a terminal.
  const ToolRun json = runTool({"preset", "show", preset});
  ASSERT_EQ(json.status, 0);
  writeText(dir.path("p.json"), json.out);
  struct Case {
    std::vector<std::string> args;
    // Fills the gap in the refusal below, which is compared whole rather than searched.
    std::string what;
    std::string start;  // of the output when forced
  };
  const Case cases[] = {
      {{"render", preset, "-o", "-", "-q"}, "the audio", "RIFF"},
      {{"render", preset, "-o", "-", "--format", "flac"}, "the audio", "fLaC"},
      {{"preset", "build", dir.path("p.json"), "-o", "-"}, "the preset file", "SYNTH"},
      {{"preset", "set", preset, "filter.cutoff=3", "-o", "-"}, "the preset file", "SYNTH"},
      {{"preset", "notes", preset, "--notes", "C2", "-o", "-"}, "the preset file", "SYNTH"},
  };
  for (const Case& c : cases) {
    const ToolRun refused = runToolOnTerminal(c.args);
    EXPECT_EQ(refused.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(refused.out.empty()) << refused.out.size() << " bytes";
    EXPECT_EQ(refused.err, "kv2wav: standard output is a terminal: " + c.what +
                               " is not written there (redirect it, or add --force)\n");
    // The same command plus one flag, so that flag alone accounts for the different result.
    std::vector<std::string> forced = c.args;
    forced.push_back("--force");
    const ToolRun run = runToolOnTerminal(forced);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, c.start.size()), c.start) << c.args[0] << " " << c.args[1];
  }
  const ToolRun text = runToolOnTerminal({"preset", "show", preset});
  EXPECT_EQ(text.status, 0);
  // Text needs no --force and must arrive the same on a terminal as through runTool.
  EXPECT_EQ(text.out, json.out);
}

// Targets that fail in different ways: a folder, a full device and a missing parent folder. The
// message has to carry the system's own reason and the path the user gave.
TEST(ToolFiles, WriteFailuresNameTheTargetAndTheSystemsReason) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  writeText(dir.path("p.json"), "{}");
  fs::create_directory(dir.path("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Writes to /dev/full fail for lack of space, which gives a full disk on demand. The path is
  // empty where the device cannot be made.
  const std::string full = deviceLike(dir, "/dev/full");
  const Case cases[] = {
      {{"preset", "build", dir.path("p.json"), "-o", dir.path("folder")}, "(Is a directory)"},
      {{"preset", "build", dir.path("p.json"), "-o", full},
       "cannot write " + full + " (No space left on device)"},
      {{"render", preset, "-o", full}, "cannot write " + full + " (No space left on device)"},
      {{"render", preset, "-o", dir.path("missing/x.wav")},
       "cannot write " + dir.path("missing/x.wav") + " (No such file or directory)"},
  };
  for (const Case& c : cases) {
    // The target is the last argument in each row, so an empty one marks a row that needed the
    // device.
    if (c.args.back().empty()) {
      continue;  // no device of our own here
    }
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The user never named a temporary file, so the message must not mention one.
    EXPECT_EQ(run.err.find(".part"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path("folder")));
  EXPECT_FALSE(hasTemporary(dir.path("")));
  // Even after failed writes the device must not have been deleted or replaced.
  EXPECT_TRUE(full.empty() || isCharacterDevice(full));
}

// A FIFO gives its bytes once: the tool reads the preset once.
TEST(ToolFiles, APresetFromAFifoRenders) {
  Scratch dir;
  ASSERT_EQ(audiblePreset(0).saveToFile(dir.path("p.syn").c_str(), 2, 15), 1);
  const std::vector<uint8_t> bytes = readBytes(dir.path("p.syn"));
  ASSERT_EQ(::mkfifo(dir.path("fifo.syn").c_str(), 0644), 0);
  fs::create_directory(dir.path("out"));
  // Started without waiting: the tool has to be running before the preset is fed to it, since this
  // thread does the feeding.
  const pid_t pid =
      startTool({"render", dir.path("fifo.syn"), "-o", dir.path("out")}, dir.path("err"));
  writeBytes(dir.path("fifo.syn"), bytes);  // blocks until the tool opens it
  int status = 0;
  pid_t done = 0;
  // Polls for up to 10 seconds, 200 times 50 ms. With WNOHANG waitpid returns 0 while the tool
  // runs, so a plain wait cannot hang the test.
  for (int i = 0; i < 200 && done == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = ::waitpid(pid, &status, WNOHANG);
  }
  // Still running, so the tool is killed and then reaped. In the other case waitpid has already
  // reaped it and the pid must not be waited for again.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    waitTool(pid);
    FAIL() << "the tool waits for the FIFO again";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(audioFrames(dir.path("out/fifo.wav"), kWav),
            renderInFreshProcess(dir.path("p.syn")).buffer);
}

TEST(ToolFiles, RendersHoldTheirBuffersWithinTheMemoryBudget) {
  // The first render writes to a FIFO nobody reads yet, so it holds its
  // buffer; the second may fill its own only when both fit the budget.
  Scratch dir;
  ASSERT_EQ(audiblePreset(0).saveToFile(dir.path("a.syn").c_str(), 2, 15), 1);
  ASSERT_EQ(audiblePreset(1).saveToFile(dir.path("b.syn").c_str(), 2, 15), 1);
  fs::create_directory(dir.path("out"));
  // together says whether b.wav may appear while the first render is still holding its buffer.
  struct Case {
    const char* budget;
    bool together;
  };
  // 1M and 1048576 are the same budget in two spellings and must act alike; 64M leaves room for
  // both renders.
  for (const Case& c : {Case{"1M", false}, Case{"64M", true}, Case{"1048576", false}}) {
    SCOPED_TRACE(c.budget);
    // b.wav from the round before would make the check below pass or fail for the wrong reason.
    fs::remove(dir.path("out/b.wav"));
    // Sits at the path where a.syn's output goes, so the tool finds a FIFO as its target.
    ASSERT_EQ(::mkfifo(dir.path("out/a.wav").c_str(), 0644), 0);
    const pid_t pid = startTool({"render", "-j", "2", "--max-memory", c.budget, "-o",
                                 dir.path("out"), dir.path("a.syn"), dir.path("b.syn")},
                                dir.path("err"));
    // Time for b.wav to appear if nothing holds it back.
    for (int i = 0; i < 40 && !fs::exists(dir.path("out/b.wav")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // With a small budget the loop above runs its full second, 40 times 25 ms, and b.wav must
    // still be absent.
    EXPECT_EQ(fs::exists(dir.path("out/b.wav")), c.together);
    EXPECT_FALSE(readBytes(dir.path("out/a.wav")).empty());  // lets the first render finish
    const int status = waitTool(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Being held back must not change the result: the second render is complete once the first has
    // let go.
    EXPECT_EQ(audioFrames(dir.path("out/b.wav"), kWav),
              renderInFreshProcess(dir.path("b.syn")).buffer);
    // mkfifo fails on a name that exists, so the next round needs it gone.
    fs::remove(dir.path("out/a.wav"));
  }
  const ToolRun bad = runTool({"render", dir.path("a.syn"), "--max-memory", "lots"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--max-memory"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kvtest

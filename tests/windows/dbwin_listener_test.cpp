// The listener on the system's debug-output channel, against Wine's
// OutputDebugStringA and against a writer that fills the buffer itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process_start.h"
#include "program_folder.h"
#include "tools/velmora/dbwin_listener.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The texts a listener hands over.
class Texts {
 public:
  // The returned function keeps a pointer to this object, so a Texts has to outlive the listener
  // it is given to; the tests declare it first for that reason. The mutex lets Get run while a
  // text is being added.
  DbwinListener::Callback Callback() {
    return [this](std::string_view text) {
      std::lock_guard<std::mutex> guard(lock_);
      // The view is copied into a string of its own, since its characters need not last beyond the
      // call.
      texts_.emplace_back(text);
    };
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
};

// A function that returns a value cannot use ASSERT, so a failed start is only recorded here and
// null is returned; the caller has to assert on the result before using it.
std::unique_ptr<DbwinListener> StartOrFail(Texts& texts, std::uint32_t processId = GetCurrentProcessId()) {
  std::string error;
  auto listener = DbwinListener::Start(processId, texts.Callback(), error);
  EXPECT_NE(listener, nullptr) << error;
  EXPECT_EQ(error, "");
  return listener;
}

TEST(DbwinListener, EveryLineWrittenBeforeTheStopArrivesWholeAndInOrder) {
  Texts texts;
  auto listener = StartOrFail(texts);
  ASSERT_NE(listener, nullptr);
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        OutputDebugStringA(("writer " + std::to_string(t) + " line " + std::to_string(i) + "\n").c_str());
    });
  // Once every writer is joined, all 200 calls (4 threads of 50 lines) have returned, so Stop has
  // no excuse to miss one.
  for (std::thread& writer : writers) writer.join();
  // Stopped at once: the last line may be signalled and not yet taken.
  listener->Stop();
  const std::vector<std::string> got = texts.Get();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& text : got) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "writer %d line %d\n", &t, &i), 2) << text;
    // Has to end the test when it fails, as t is the index into next on the following line.
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    EXPECT_EQ(i, next[t]++) << text;
    // The newline in the sscanf format also matches no newline at all, so only this comparison
    // proves that the text is whole and has nothing after it.
    EXPECT_EQ(text, "writer " + std::to_string(t) + " line " + std::to_string(i) + "\n");
  }
  listener->Stop();  // again: nothing to do
}

// Runs debug_line_writer.exe with text; started suspended, so that a listener
// can be set up for its process id first.
class WriterProcess {
 public:
  explicit WriterProcess(const std::string& text) {
    std::string command = "\"" + testing_support::ProgramFolder() + "debug_line_writer.exe\" \"" + text + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    started_ = testing_support::StartProcess(command, FALSE, CREATE_SUSPENDED, startup, process_);
  }
  ~WriterProcess() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }
  // Lets it write and waits for its end; its exit status.
  DWORD Run() const {
    // Needs started() to be true. The writer's status 0 means that it got its one argument and
    // passed it on.
    ResumeThread(process_.hThread);
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_ = {};
};

TEST(DbwinListener, HandsOverTheLinesOfTheChosenProcessOnly) {
  {
    WriterProcess child("the child's line\n");
    ASSERT_TRUE(child.started()) << GetLastError();
    Texts own;
    auto listener = StartOrFail(own);
    ASSERT_NE(listener, nullptr);
    // Status 0 shows that the child did write, so its line is missing below because of the process
    // id and not because nothing was sent.
    ASSERT_EQ(child.Run(), 0u);
    OutputDebugStringA("this process's line\n");
    listener->Stop();
    EXPECT_THAT(own.Get(), ElementsAre("this process's line\n"));
  }
  // The child's line is on the channel: a listener for the child has it.
  WriterProcess child("the child's line\n");
  ASSERT_TRUE(child.started()) << GetLastError();
  Texts childs;
  // The same two lines in the same order as above; only the process id given to the listener
  // differs.
  auto listener = StartOrFail(childs, child.id());
  ASSERT_NE(listener, nullptr);
  ASSERT_EQ(child.Run(), 0u);
  OutputDebugStringA("this process's line\n");
  listener->Stop();
  EXPECT_THAT(childs.Get(), ElementsAre("the child's line\n"));
}

TEST(DbwinListener, LineLongerThanTheBufferArrivesCut) {
  Texts texts;
  auto listener = StartOrFail(texts);
  ASSERT_NE(listener, nullptr);
  std::string line;
  // The running numbers ("0,1,2,...") make a piece lost from the middle visible in the prefix
  // comparison below, which a line of equal characters would hide.
  for (int i = 0; line.size() < 6000; ++i) line += std::to_string(i) + ",";
  OutputDebugStringA(line.c_str());
  listener->Stop();
  const std::vector<std::string> got = texts.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GT(got[0].size(), 4000u);  // Wine keeps 4091 characters and the NUL
  EXPECT_LE(got[0].size(), DbwinListener::kBufferSize - sizeof(DWORD));
  EXPECT_EQ(got[0], line.substr(0, got[0].size()));
}

// The test in the writer's place: it fills the buffer as it likes.
class RawWriter {
 public:
  // Only opens the channel's objects and creates none, so a listener has to be running first.
  // view_ is declared last and is therefore set after section_, which it reads.
  RawWriter()
      : section_(OpenFileMappingA(FILE_MAP_WRITE, FALSE, "DBWIN_BUFFER")),
        bufferReady_(OpenEventA(SYNCHRONIZE, FALSE, "DBWIN_BUFFER_READY")),
        dataReady_(OpenEventA(EVENT_MODIFY_STATE, FALSE, "DBWIN_DATA_READY")),
        view_(section_ == nullptr ? nullptr
                                  : static_cast<char*>(MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0,
                                                                     DbwinListener::kBufferSize))) {}
  ~RawWriter() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    for (HANDLE handle : {section_, bufferReady_, dataReady_})
      if (handle != nullptr) CloseHandle(handle);
  }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;

  // A section that did not open needs no check of its own: view_ is null then too.
  bool opened() const { return view_ != nullptr && bufferReady_ != nullptr && dataReady_ != nullptr; }

  // Waits for the buffer and puts this process's id and bytes (the whole
  // buffer, or fewer) into it.
  bool Write(const std::string& bytes) {
    if (bytes.size() > DbwinListener::kBufferSize - sizeof(DWORD)) return false;
    // Waiting keeps this write from overwriting a text not yet taken; the limit of five seconds
    // turns a stuck listener into a failure instead of a hang.
    if (WaitForSingleObject(bufferReady_, 5000) != WAIT_OBJECT_0) return false;
    const DWORD self = GetCurrentProcessId();
    std::memcpy(view_, &self, sizeof self);
    // No NUL is added, so bytes of an earlier, longer write stay behind these. The event is set
    // only after both copies, when the buffer is complete.
    std::memcpy(view_ + sizeof self, bytes.data(), bytes.size());
    return SetEvent(dataReady_) != 0;
  }

 private:
  HANDLE section_;
  HANDLE bufferReady_;
  HANDLE dataReady_;
  char* view_;
};

TEST(DbwinListener, ReadsTheBufferUpToItsNulOrItsEndNeverBeyond) {
  Texts texts;
  auto listener = StartOrFail(texts);
  ASSERT_NE(listener, nullptr);
  RawWriter writer;
  ASSERT_TRUE(writer.opened()) << GetLastError();
  const std::string full(DbwinListener::kBufferSize - sizeof(DWORD), 'x');  // no NUL in the buffer
  ASSERT_TRUE(writer.Write(full));
  // The count 13 takes in the NUL and the nine characters after it; without it the string would
  // end at "abc". Behind them the buffer still holds the x's of the first write.
  ASSERT_TRUE(writer.Write(std::string("abc\0left over", 13)));
  // A NUL in first place is an empty text, which is still expected to be handed over.
  ASSERT_TRUE(writer.Write(std::string(1, '\0')));
  listener->Stop();
  EXPECT_THAT(texts.Get(), ElementsAre(full, "abc", ""));
}

TEST(DbwinListener, StartFailsWhenAChannelNameIsTakenByAnotherKind) {
  // Events and mutexes share one name space, so an event cannot be created or opened under a name
  // that a mutex holds.
  HANDLE squatter = CreateMutexA(nullptr, FALSE, "DBWIN_DATA_READY");
  ASSERT_NE(squatter, nullptr) << GetLastError();
  Texts texts;
  std::string error;
  const auto listener = DbwinListener::Start(texts.Callback(), error);
  // This is the only handle the test holds on the mutex; closing it gives the name back for
  // listeners started later.
  CloseHandle(squatter);
  EXPECT_EQ(listener, nullptr);
  EXPECT_THAT(error, testing::StartsWith("cannot open the debug-output channel: event DBWIN_DATA_READY: "));
  EXPECT_THAT(texts.Get(), IsEmpty());
}

}  // namespace

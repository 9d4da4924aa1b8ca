// The line about a long wait for a device lock, on a clock of the test's own.
#include "tools/velmora/lock_wait_notice.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = LockWaitNotice::Clock;

// Checks when a lock wait is reported and which device it names, by feeding made-up log lines and
// time points to the notice. Line passes each text through the reader and then shows the reader to
// the notice, so both keep their state from line to line within a test. No test sleeps: every
// moment is an offset from t0_.
class LockWaitNoticeTest : public ::testing::Test {
 protected:
  void Line(const char* body, Clock::time_point now) {
    // The prefix has the log's form: process and thread ids, one space, then six spaces for level
    // one.
    reader_.Feed(std::string("[7-7]       ") + body + "\n");
    notice_.Seen(reader_, now);
  }
  CheckLineReader reader_;
  LockWaitNotice notice_{{"disk-path", "hid-path"}, 1s};
  const Clock::time_point t0_ = Clock::now();
};

TEST_F(LockWaitNoticeTest, OneLineOnceAWaitPassesTheSecond) {
  Line("BeginTransaction In", t0_);
  Line("dwMajorVersion=10, dwMinorVersion=0,dwBuildNumber=19045", t0_ + 10ms);
  EXPECT_EQ(notice_.Due(), t0_ + 1s);  // from the begin, not from the last line
  EXPECT_EQ(notice_.Take(t0_ + 999ms), std::nullopt);
  const auto line = notice_.Take(t0_ + 1s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("velmora: waiting since ", 0), 0u) << *line;
  EXPECT_NE(line->find(" for disk-path, which another process holds"), std::string::npos) << *line;
  EXPECT_EQ(notice_.Take(t0_ + 5s), std::nullopt);
  EXPECT_EQ(notice_.Due(), std::nullopt);
}

TEST_F(LockWaitNoticeTest, NoLineForALockTakenInTime) {
  Line("BeginTransaction In", t0_);
  Line("count:1000", t0_ + 999ms);
  Line("BeginTransaction Out", t0_ + 999ms);
  EXPECT_EQ(notice_.Due(), std::nullopt);
  EXPECT_EQ(notice_.Take(t0_ + 10s), std::nullopt);
}

// The second device's begin names the second device; a failed begin ends
// the wait too.
TEST_F(LockWaitNoticeTest, NamesTheDeviceWhoseLockItWaitsFor) {
  // A whole session of the first device, including a failed command, so that the next begin
  // belongs to hid-path.
  for (const char* body : {"BeginTransaction In", "BeginTransaction Out", "szCommand:803200020000FF", "SW:0x6a86",
                           "DBM Error:api/Velmora/dbm,1,ret=0x80006A86,RT_PARA_INVALID", "EndTransaction In",
                           "EndTransaction out"})
    Line(body, t0_);
  // This wait starts at 2s, so 2500ms is only half a second in and 3s is exactly the limit.
  Line("BeginTransaction In", t0_ + 2s);
  EXPECT_EQ(notice_.Take(t0_ + 2500ms), std::nullopt);
  const auto line = notice_.Take(t0_ + 3s);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find(" for hid-path,"), std::string::npos) << *line;

  Line("BeginTransaction In", t0_ + 4s);
  Line("DBM_BeginTransaction err,middleware/DTM/DTM,1,ulRet=0x1", t0_ + 4s);
  EXPECT_EQ(notice_.Due(), std::nullopt);
}

// A command without its reply for a second: the device and the command are
// named, once; the reply ends the wait.
TEST_F(LockWaitNoticeTest, ACommandSilentForASecondIsToldOnce) {
  for (const char* body : {"[THidTSP::OpenDevice", "THidTSP::OpenDevice]", "BeginTransaction In", "BeginTransaction Out",
                           "szCommand:803200020000FF"})
    Line(body, t0_);
  Line("* HidD_GetFeature i=0x0", t0_ + 500ms);  // polls are no reply
  EXPECT_EQ(notice_.Take(t0_ + 999ms), std::nullopt);
  const auto line = notice_.Take(t0_ + 1s);
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find(" for disk-path to answer 803200020000FF"), std::string::npos) << *line;
  EXPECT_EQ(notice_.Take(t0_ + 3s), std::nullopt);
  Line("SW:0x9000,szReply[0x1]:00", t0_ + 4s);
  EXPECT_EQ(notice_.Due(), std::nullopt);
  Line("szCommand:00A40000000002DF01", t0_ + 4s);
  EXPECT_EQ(notice_.Due(), t0_ + 5s);  // the next command is a wait of its own
}

}  // namespace

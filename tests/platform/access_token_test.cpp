#include <gtest/gtest.h>

#include <thread>

#include "standin/system.h"
#include "win32/advapi32.h"

namespace {

// Gives the error constants the type GetLastError returns, so EXPECT_EQ compares like with like.
DWORD Err(long code) { return static_cast<DWORD>(code); }

class Tokens : public ::testing::Test {
 protected:
  // Session, impersonation and refusal settings would otherwise carry over into the next test.
  void TearDown() override { standin::ResetSystem(); }
};

// The session id in a token, or -1 when it cannot be read.
long long SessionOf(HANDLE token) {
  DWORD session = 0;
  DWORD returned = 0;
  // The wider signed type holds any DWORD session id, so -1 cannot be mistaken for one.
  return GetTokenInformation(token, TokenSessionId, &session, sizeof session, &returned) ? static_cast<long long>(session) : -1;
}

TEST_F(Tokens, ThreadTokenExistsOnlyWhileImpersonatingOnThatThread) {
  // Starts non-null so that the check below proves the failed call cleared it.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &token));
  EXPECT_EQ(GetLastError(), Err(ERROR_NO_TOKEN));
  EXPECT_EQ(token, nullptr);

  standin::ImpersonateSession(5);
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &token));
  EXPECT_EQ(SessionOf(token), 5);
  CloseHandle(token);
  // The main thread is still impersonating here, yet a second thread finds no token.
  std::thread([] {
    HANDLE other = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &other));
    EXPECT_EQ(GetLastError(), Err(ERROR_NO_TOKEN));
  }).join();

  standin::StopImpersonating();
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, FALSE, &token));
}

TEST_F(Tokens, ProcessTokenCarriesTheProcessSession) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
  EXPECT_EQ(SessionOf(token), 1);
  CloseHandle(token);
  standin::SetProcessSessionId(4);
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(SessionOf(token), 4);
  CloseHandle(token);
  EXPECT_EQ(SessionOf(token), -1);  // closed
  EXPECT_EQ(GetLastError(), Err(ERROR_INVALID_HANDLE));

  standin::SetProcessTokenOpenable(false);
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
  EXPECT_EQ(GetLastError(), Err(ERROR_ACCESS_DENIED));
}

TEST_F(Tokens, SessionIdNeedsFourBytesAndQueryAccess) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
  // One byte short of a DWORD; the call fails but still reports the 4 bytes needed.
  BYTE small[3] = {};
  DWORD returned = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenSessionId, small, sizeof small, &returned));
  EXPECT_EQ(GetLastError(), Err(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(returned, 4u);
  EXPECT_FALSE(GetTokenInformation(token, TokenSessionId, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), Err(ERROR_INSUFFICIENT_BUFFER));
  DWORD session = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, &session, sizeof session, &returned));
  CloseHandle(token);

  // Opening without the query right succeeds; the refusal comes only when the token is read.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0x0004 /* no query right */, &token));
  EXPECT_FALSE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &returned));
  EXPECT_EQ(GetLastError(), Err(ERROR_ACCESS_DENIED));
  CloseHandle(token);
}

}  // namespace

// The kernel-object name space in front of a device mutex's name, chosen by
// the Windows release: per session from Vista on, global on 2000 to 2003,
// none before.
#pragma once

#include <cstdint>
#include <string>

// "Session\<id>\" on class 11 and above ("Local\" when the session id cannot
// be read), "Global\" on classes 8 to 10, empty below.
std::string GetMutexNamespacePrefix();

// The session id of the calling thread's token, or of the process's token
// when the thread has none. Nonzero on success, 0 on failure.
int32_t GetTokenSessionId(uint32_t* sessionId);

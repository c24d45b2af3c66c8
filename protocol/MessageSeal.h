#pragma once

#include <string>

namespace zelvar {

// The envelope of every discovery message: zero padding to 16-byte blocks, AES-128-CBC, base64.
// The key text is cut or extended with '*' to 16 bytes; an IV text of any length other than 16
// gives the all-zero IV. Pure functions, safe on any thread.

// 0 on success; -1 when the cipher cannot be set up (output untouched).
int SealMessage(const std::string& key, const std::string& plaintext, std::string& sealed,
                const std::string& iv);
// 0 on success, also for malformed base64 (the plaintext is then empty); -1 when the cipher
// cannot be set up (output untouched). The plaintext ends before the first zero byte.
int OpenMessage(const std::string& key, const std::string& sealed, std::string& plaintext,
                const std::string& iv);

}  // namespace zelvar

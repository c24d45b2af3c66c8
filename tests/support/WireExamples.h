#pragma once

#include <string_view>

namespace zelvar::test::wire {

// Messages as docs/power-protocol.md describes them, with fixed fields, and the datagrams that
// carry them. The texts are written from the documentation, member by member and in its order;
// the sealed datagrams were computed once, apart from this project's code, with
//   printf '%s' "$json" + zero bytes to a multiple of 16 |
//     openssl enc -aes-128-cbc -nopad -K <hex of the key> -iv <hex of the IV> | base64 -w0
// They pin the wire for the tests and are the fuzz seeds (fuzz/make_corpus.cpp).

// The agents' shipped key and IV (also the defaults of Settings).
inline constexpr std::string_view kKey = "K7PX2MWQ9RTL4VHN";
inline constexpr std::string_view kIv = "Z3CJ8YFE5UGB1SDQ";

inline constexpr std::string_view kRequestId = "0123456789abcdef0123456789abcdef";
inline constexpr long long kEpoch = 1700000000;
inline constexpr std::string_view kDeviceAddress = "127.0.0.5";
inline constexpr int kCommandOff = 1;
inline constexpr std::string_view kCredentialV2 = "e8a1f6c2-3b4d-4e95-8c07-6f2d91b5a4e8";

// The power request: action, id, epoch, address, command, credential.
inline constexpr std::string_view kPowerRequestJson =
    R"({"action":"power-control","id":"0123456789abcdef0123456789abcdef","epoch":"1700000000",)"
    R"("address":"127.0.0.5","command":1,"credential":"e8a1f6c2-3b4d-4e95-8c07-6f2d91b5a4e8"})";
inline constexpr std::string_view kPowerRequestSealed =
    "BYqkKm/d8jZUCXBr2IOxiHRUMEb+A4eO0c2Wor6QXR1sgeDgAfrQngxiohkJy4yny51KptNGojy02tXcsQyPWb/8JCpg"
    "TO+0oLoWXVu4chRSXCGwqmGJCBcgEh0UULT2nD1Jih3pEaGbdn9J5rhpOT5qUAe2rnlRJvTyzoX31KwxT6PsuX4Jd5NK"
    "rRjv3bxL7Q51xL6bppD4UdMJnAWGcO+FUE7YmAfYX46T1b6bxhI=";

// The answer "done, the device is off now": action, id, status, power.
inline constexpr std::string_view kPowerAnswerJson =
    R"({"action":"power-result","id":"0123456789abcdef0123456789abcdef","status":0,"power":"off"})";
inline constexpr std::string_view kPowerAnswerSealed =
    "BYqkKm/d8jZUCXBr2IOxiFRAyX3PaVvUzoRxoRHHCer16aSgNZxveEKSZcUBSO+EyGj/ZCix6cmZ4mBJnYwtd7zKgwJj"
    "baeI+VRXbAHawWabjwtKZzFwHjCBSdw8QMnU";

// The answer "accepted, completes later", without the optional power member.
inline constexpr std::string_view kAcceptedAnswerJson =
    R"({"action":"power-result","id":"0123456789abcdef0123456789abcdef","status":4})";
inline constexpr std::string_view kAcceptedAnswerSealed =
    "BYqkKm/d8jZUCXBr2IOxiFRAyX3PaVvUzoRxoRHHCer16aSgNZxveEKSZcUBSO+EyGj/ZCix6cmZ4mBJnYwtdzotDcaJ"
    "wvmcBNLNI1bGTVA=";

// The discovery request: epoch, then action.
inline constexpr std::string_view kDiscoveryRequestJson =
    R"({"epoch":"1700000000","action":"get-config"})";
inline constexpr std::string_view kDiscoveryRequestSealed =
    "ckgmaYndY95b9motK1RE/HvsVFOfrQTRv0epBKobItwlq90TZYVGXJJ1skktO9Yk";

}  // namespace zelvar::test::wire

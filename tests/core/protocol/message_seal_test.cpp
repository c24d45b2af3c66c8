/*
 * Pins how a text is sealed: padded with zero bytes to whole 16-byte blocks, encrypted with
 * AES-128-CBC and written as base64. Ciphertexts made with the openssl tool fix the format from
 * outside; the other tests seal and open in turn, or damage a sealed text on the way. Both helpers
 * expect a return value of 0, even for malformed text or a wrong key, so the tests judge the
 * resulting text and not the code. Only constants are shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/MessageSeal.h"

namespace zelvar::test {
namespace {

const std::string kKey = "K7PX2MWQ9RTL4VHN";
const std::string kIv = "Z3CJ8YFE5UGB1SDQ";
const std::string kRequest = R"({"epoch":"1700000000","action":"get-config"})";

std::string Seal(const std::string& plain, const std::string& key = kKey,
                 const std::string& iv = kIv) {
    // The preset text proves that the output is overwritten: if SealMessage left it alone for an
    // empty input, EmptyTextsStayEmpty would see "untouched".
    std::string sealed = "untouched";
    EXPECT_EQ(SealMessage(key, plain, sealed, iv), 0);
    return sealed;
}

std::string Open(const std::string& sealed, const std::string& key = kKey,
                 const std::string& iv = kIv) {
    std::string plain = "untouched";
    EXPECT_EQ(OpenMessage(key, sealed, plain, iv), 0);
    return plain;
}

// Reference ciphertexts made with `openssl enc -aes-128-cbc -nopad` over zero-padded input.
TEST(MessageSeal, MatchesReferenceCiphertext) {
    EXPECT_EQ(Seal(kRequest), "ckgmaYndY95b9motK1RE/HvsVFOfrQTRv0epBKobItwlq90TZYVGXJJ1skktO9Yk");
    // Key "abc" padded with '*', IV of the wrong length -> all-zero IV.
    EXPECT_EQ(Seal("abc", "abc", "short"), "ve4Yq0QYkVvSsPJoRiwOmQ==");
}

TEST(MessageSeal, SizesFollowBlocksAndBase64) {
    struct Case {
        std::size_t plain;
        std::size_t sealed;
        const char* tail;
    };
    // The plain length is rounded up to a multiple of 16, then every 3 bytes, or part of 3, become
    // 4 characters. So 17 bytes give 32 cipher bytes and 44 characters, ending in one '='. A text
    // of exactly 16 bytes gets no extra block, unlike with PKCS#7.
    const Case cases[] = {{0, 0, ""},    {1, 24, "=="},  {15, 24, "=="}, {16, 24, "=="},
                          {17, 44, "="}, {32, 44, "="},  {33, 64, ""},   {44, 64, ""},
                          {48, 64, ""},  {49, 88, "=="}, {64, 88, "=="}, {768, 1024, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string plain(c.plain, 'x');
        const std::string sealed = Seal(plain);
        EXPECT_EQ(sealed.size(), c.sealed);
        const std::string tail = c.tail;
        if (!tail.empty()) {
            EXPECT_EQ(sealed.substr(sealed.size() - tail.size()), tail);
            // The character before the tail must differ from '=', or a text with too much padding
            // would pass the check above.
            EXPECT_NE(sealed[sealed.size() - tail.size() - 1], '=');
        } else if (!sealed.empty()) {
            EXPECT_NE(sealed.back(), '=');
        }
        EXPECT_EQ(Open(sealed), plain);
    }
}

TEST(MessageSeal, RoundTripCutsAtFirstZeroByte) {
    // Zero padding cannot be told from zero bytes in the text, so opening ends at the first one.
    // The cases with a zero inside give their length, because a plain literal would stop there
    // too. Bytes of 0x80 and above must come back unchanged.
    const struct {
        std::string plain;
        std::string opened;
    } cases[] = {
        {kRequest, kRequest},
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0abc", 4), ""},
        {std::string(16, '\xff'), std::string(16, '\xff')},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(Seal(c.plain)), c.opened);
    }
}

TEST(MessageSeal, EmptyTextsStayEmpty) {
    EXPECT_EQ(Seal(""), "");
    EXPECT_EQ(Open(""), "");
}

TEST(MessageSeal, StrippedPaddingIsRestored) {
    // Lengths 1 and 16 end in "==", 17 in "=". 40 bytes fill 48 cipher bytes and 64 characters
    // without any '=', so there stripping changes nothing.
    for (std::size_t length : {1u, 16u, 17u, 40u}) {
        SCOPED_TRACE(length);
        const std::string plain(length, 'q');
        std::string sealed = Seal(plain);
        const std::size_t last = sealed.find_last_not_of('=');
        std::string stripped = sealed.substr(0, last + 1);
        EXPECT_EQ(Open(stripped), plain);
        EXPECT_EQ(Open(stripped), Open(sealed));
    }
}

TEST(MessageSeal, MalformedBase64OpensEmpty) {
    const std::string good = Seal(kRequest);
    const std::string cases[] = {
        good.substr(0, 10) + "*" + good.substr(11),
        good.substr(0, 20) + "." + good.substr(21),
        "====",
        "=",
        "A===",
        "!!!!!!!!",
        " " + good.substr(0, 63),  // 63 characters once the blank is dropped
    };
    for (const std::string& sealed : cases) {
        SCOPED_TRACE(sealed);
        EXPECT_EQ(Open(sealed), "");
    }
}

TEST(MessageSeal, PartialBlocksAreNotDecrypted) {
    // In CBC a block needs only itself and the cipher block before it, so the first one still
    // opens once the tail is gone. 20 characters carry 15 bytes, one short of a block.
    const std::string sealed = Seal(std::string(32, 'z'));  // 32 cipher bytes, 44 characters
    // Cutting the text to 24 characters leaves 18 cipher bytes: one whole block.
    EXPECT_EQ(Open(sealed.substr(0, 24)), std::string(16, 'z'));
    // Fewer than 16 cipher bytes decrypt to nothing.
    EXPECT_EQ(Open(sealed.substr(0, 20)), "");
}

TEST(MessageSeal, KeyIsCutOrExtendedWithStars) {
    const std::string plain = "key normalisation";
    EXPECT_EQ(Seal(plain, "abc"), Seal(plain, "abc*************"));
    // Only the first 16 characters of the key count, so "EXTR" has no effect.
    EXPECT_EQ(Seal(plain, "K7PX2MWQ9RTL4VHNEXTR"), Seal(plain, kKey));
    EXPECT_EQ(Seal(plain, ""), Seal(plain, std::string(16, '*')));
    EXPECT_NE(Seal(plain, "abc"), Seal(plain, kKey));
    EXPECT_EQ(Open(Seal(plain, "abc"), "abc*************"), plain);
}

TEST(MessageSeal, IvOfAnyOtherLengthIsAllZero) {
    const std::string plain = "iv normalisation";
    const std::string zero(16, '\0');
    for (const std::string& iv :
         {kIv.substr(0, 15), kIv + "X", std::string(), std::string(32, 'i')}) {
        SCOPED_TRACE(iv.size());
        EXPECT_EQ(Seal(plain, kKey, iv), Seal(plain, kKey, zero));
        // Without this check, code that ignored the IV altogether would pass the line above.
        EXPECT_NE(Seal(plain, kKey, iv), Seal(plain, kKey, kIv));
    }
}

TEST(MessageSeal, WrongKeyGivesNoPlaintextBack) {
    const std::string sealed = Seal(kRequest);
    // A wrong key is no error to OpenMessage: Open still expects 0, and only the text differs.
    // Callers must check what they read.
    EXPECT_NE(Open(sealed, "another key....."), kRequest);
    EXPECT_NE(Open(sealed, kKey, "another iv......"), kRequest);
}

TEST(MessageSeal, PeerAnswerWithPkcs7PaddingKeepsPadBytes) {
    // `openssl enc -aes-128-cbc` (PKCS#7 padding) of a 36-byte JSON text.
    const std::string sealed = "30SFC897ODQiBXZEQNImydNM/e3f7BCRAJ3scjWua91ZaDfOYc2U8DgVx+iIuC2U";
    // The text has 36 bytes, so PKCS#7 fills the 48 with twelve bytes of value 12. OpenMessage
    // cuts at zero bytes only, so these stay, and whoever parses the text has to cope with them.
    EXPECT_EQ(Open(sealed), R"({"action":"oob-config","oobSN":"P7"})" + std::string(12, '\x0c'));
}

TEST(MessageSeal, BlanksAroundTheTextAreIgnored) {
    const std::string sealed = Seal(kRequest);
    EXPECT_EQ(Open("  " + sealed + "  "), kRequest);
}

}  // namespace
}  // namespace zelvar::test

/*
 * Turns a text into base64 over AES-128-CBC ciphertext and back. Sealing and opening derive the
 * key and IV by the same two helpers and share one cipher routine that takes whole blocks, so
 * sealing zero-pads first and opening cuts the ciphertext down to full blocks. Results are built
 * in local buffers and given to the caller's string at the end, which is how a failed call leaves
 * that string as it was.
 */
#include "protocol/MessageSeal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zelvar {
namespace {

// Also the size of the key and the IV, which in AES-128-CBC are 16 bytes like the block.
constexpr std::size_t kBlock = 16;
// The codec and cipher count in int; anything larger is treated like a failed allocation.
constexpr std::size_t kMaxText = std::size_t{1} << 30;

using Bytes16 = std::array<unsigned char, kBlock>;

// Fills first and copies over the front: "abc" becomes "abc" and 13 asterisks, a 20-byte key keeps
// its first 16 bytes.
Bytes16 NormaliseKey(const std::string& key) {
    Bytes16 out;
    out.fill('*');
    std::memcpy(out.data(), key.data(), std::min(key.size(), kBlock));
    return out;
}

Bytes16 ChooseIv(const std::string& iv) {
    Bytes16 out{};
    if (iv.size() == kBlock) std::memcpy(out.data(), iv.data(), kBlock);
    return out;
}

// Fetched once: the implicit fetch behind EVP_aes_128_cbc() costs more than sealing a request.
const EVP_CIPHER* Aes128Cbc() {
    // The static initialiser runs once even when threads race to it. The fetched cipher is kept
    // for the life of the process and never freed.
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
        return fetched != nullptr ? fetched : EVP_aes_128_cbc();
    }();
    return cipher;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Runs AES-128-CBC without padding over whole blocks; false when the cipher cannot be set up.
bool RunCbc(bool encrypt, const Bytes16& key, const Bytes16& iv, const unsigned char* in,
            std::size_t length, unsigned char* out) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), Aes128Cbc(), nullptr, key.data(), iv.data(),
                          encrypt ? 1 : 0) != 1) {
        return false;
    }
    // With padding on, encryption would write a block more than the caller's buffer holds, and
    // decryption would reject the zero-padded texts used here.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Comes after the set-up, so a cipher that cannot be set up is reported even when there is
    // nothing to process.
    if (length == 0) return true;
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) != 1) return false;
    int tail = 0;
    return EVP_CipherFinal_ex(ctx.get(), out + written, &tail) == 1;
}

}  // namespace

int SealMessage(const std::string& key, const std::string& plaintext, std::string& sealed,
                const std::string& iv) {
    if (plaintext.size() > kMaxText) return -1;
    try {
        // Rounds up to whole blocks: 17 bytes give 32, 16 stay 16, and an empty text stays empty.
        const std::size_t padded = (plaintext.size() + kBlock - 1) / kBlock * kBlock;
        std::vector<unsigned char> clear(padded, 0);
        if (!plaintext.empty()) std::memcpy(clear.data(), plaintext.data(), plaintext.size());
        std::vector<unsigned char> cipher(padded);
        if (!RunCbc(true, NormaliseKey(key), ChooseIv(iv), clear.data(), padded, cipher.data())) {
            return -1;
        }
        std::string text;
        if (padded > 0) {
            // Four characters for every started group of three bytes, plus one for the zero the
            // encoder writes at the end. 16 bytes need 25 here; the resize below cuts that to 24.
            text.resize(4 * ((padded + 2) / 3) + 1);
            const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                               cipher.data(), static_cast<int>(padded));
            text.resize(static_cast<std::size_t>(length));
        }
        sealed = std::move(text);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int OpenMessage(const std::string& key, const std::string& sealed, std::string& plaintext,
                const std::string& iv) {
    if (sealed.size() > kMaxText) return -1;
    try {
        if (sealed.empty()) {
            plaintext.clear();
            return 0;
        }
        // Senders that strip the '=' padding are common; put it back.
        std::string text = sealed;
        while (text.size() % 4 != 0) text.push_back('=');

        // Four characters decode to three bytes. A 22-character text is filled up to 24 and
        // decodes to 18 bytes; taking off the two for '=' leaves one block of 16.
        std::vector<unsigned char> cipher(text.size() / 4 * 3);
        const int decoded =
            EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        std::size_t cipherLength = 0;
        // The decoder returns -1 for malformed input; the length then stays 0 and the call ends as
        // a success with an empty plaintext.
        if (decoded > 0) {
            // The decoder counts a zero byte for each trailing '='; those are not ciphertext.
            const std::size_t lastKept = text.find_last_not_of('=');
            const std::size_t equals =
                lastKept == std::string::npos ? text.size() : text.size() - 1 - lastKept;
            const auto length = static_cast<std::size_t>(decoded);
            cipherLength = equals < length ? length - equals : 0;
        }

        // An incomplete last block is dropped: 20 bytes of ciphertext are read as 16.
        const std::size_t whole = cipherLength / kBlock * kBlock;
        std::vector<unsigned char> clear(whole);
        if (!RunCbc(false, NormaliseKey(key), ChooseIv(iv), cipher.data(), whole, clear.data())) {
            return -1;
        }
        const auto zero = std::find(clear.begin(), clear.end(), static_cast<unsigned char>(0));
        plaintext.assign(clear.begin(), zero);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace zelvar

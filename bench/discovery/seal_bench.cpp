// Sealing and opening the 44-byte discovery request, side by side with the bare libcrypto work
// the envelope needs (AES-128-CBC both ways plus base64 both ways, one reused context and
// cipher): the
// envelope should keep at least half the bare throughput.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "protocol/MessageSeal.h"

namespace {

// Key and IV must each hold 16 bytes, the AES-128 key and block size: the bare benchmark passes
// plain pointers, and EVP reads that many bytes without knowing the string's length.
const std::string kKey = "K7PX2MWQ9RTL4VHN";
const std::string kIv = "Z3CJ8YFE5UGB1SDQ";
const std::string kRequest = R"({"epoch":"1700000000","action":"get-config"})";

void SealAndOpen(benchmark::State& state) {
    std::string sealed;
    std::string opened;
    for (auto _ : state) {
        zelvar::SealMessage(kKey, kRequest, sealed, kIv);
        zelvar::OpenMessage(kKey, sealed, opened, kIv);
        benchmark::DoNotOptimize(opened.data());
    }
    // Compares the last round only, after the timed loop, so the check adds nothing to the figure.
    if (opened != kRequest) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRequest.size()));
}
BENCHMARK(SealAndOpen);

void BareEvpAndBase64(benchmark::State& state) {
    // The 44-byte request is zero-filled to 48, three whole AES blocks, because padding is off.
    // Base64 makes 64 characters of them and EVP_EncodeBlock adds a NUL, hence the 65 below.
    unsigned char plain[48] = {};
    std::memcpy(plain, kRequest.data(), kRequest.size());
    unsigned char cipher[48];
    unsigned char text[65];
    unsigned char decoded[48];
    unsigned char back[48];
    const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(kIv.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(ctx, aes, nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, cipher, &n, plain, sizeof plain);
        EVP_EncodeBlock(text, cipher, sizeof cipher);
        EVP_DecodeBlock(decoded, text, 64);
        EVP_DecryptInit_ex(ctx, aes, nullptr, key, iv);
        // With padding on, EVP_DecryptUpdate would hold back the last block for a final call that
        // is not made here, leaving 32 of the 48 bytes in back.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, back, &n, decoded, sizeof decoded);
        benchmark::DoNotOptimize(back);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(aes);
    if (std::memcmp(back, plain, sizeof plain) != 0) state.SkipWithError("round trip failed");
    // Counts the 44 request bytes, not the 48 enciphered, so both rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRequest.size()));
}
BENCHMARK(BareEvpAndBase64);

}  // namespace

BENCHMARK_MAIN();

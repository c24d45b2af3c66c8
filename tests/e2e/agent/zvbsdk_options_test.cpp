// libzvbsdk's options across header versions: zvb_options_init_sized writes only the caller's
// bytes, the 1.0 zvb_options_init fills exactly the 1.0 structure, the calls read nothing past
// the caller's size, and a program linked against the 1.0 library runs with this one.

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "tests/support/AgentProcess.h"
#include "zvbsdk/zvbsdk.h"

extern char** environ;

namespace zelvar::test {
namespace {

constexpr int kOff = 1;
constexpr unsigned char kGuard = 0xA5;

// zvb_options as the 1.0 header declared it.
struct OptionsOf10 {
    size_t size;
    const char* discovery_key;
    const char* discovery_iv;
    int port;
    int time_limit_ms;
    int resend_after_ms;
};

// Where each member of the 1.0 structure ends.
constexpr std::size_t kEndOfSize = offsetof(OptionsOf10, size) + sizeof(size_t);
constexpr std::size_t kEndOfIv = offsetof(OptionsOf10, discovery_iv) + sizeof(const char*);
constexpr std::size_t kEndOfPort = offsetof(OptionsOf10, port) + sizeof(int);
constexpr std::size_t kEndOfResend = offsetof(OptionsOf10, resend_after_ms) + sizeof(int);

// A caller's options of `size` bytes followed by bytes that are not the library's to write.
// Aligned storage as large as the current structure, so that the library may read any member
// it knows without reading outside the buffer even when `size` claims less.
struct GuardedOptions {
    explicit GuardedOptions(std::size_t size) : size(size) {
        std::memset(bytes, kGuard, sizeof bytes);
    }
    zvb_options* Options() { return reinterpret_cast<zvb_options*>(bytes); }
    bool GuardsIntact() const {
        for (std::size_t i = size; i < sizeof bytes; ++i) {
            if (bytes[i] != kGuard) return false;
        }
        return true;
    }
    std::size_t size;
    alignas(zvb_options) unsigned char bytes[sizeof(zvb_options) + 64];
};

TEST(ZvbsdkOptions, InitWritesOnlyTheCallersBytes) {
    struct Case {
        const char* name;
        std::size_t size;
        bool port, limit, resend;  // the defaults that fit
    };
    const Case cases[] = {
        {"size alone", kEndOfSize, false, false, false},
        {"up to the IV", kEndOfIv, false, false, false},
        {"up to the port", kEndOfPort, true, false, false},
        {"up to resend_after_ms", kEndOfResend, true, true, true},
        {"the 1.0 sizeof", sizeof(OptionsOf10), true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedOptions guarded(c.size);
        zvb_options_init_sized(guarded.Options(), c.size);
        EXPECT_TRUE(guarded.GuardsIntact());
        const zvb_options& options = *guarded.Options();
        EXPECT_EQ(options.size, c.size);
        if (c.size >= kEndOfIv) {
            EXPECT_EQ(options.discovery_key, nullptr);
            EXPECT_EQ(options.discovery_iv, nullptr);
        }
        if (c.port) {
            EXPECT_EQ(options.port, 16888);
        }
        if (c.limit) {
            EXPECT_EQ(options.time_limit_ms, ZVB_TIME_LIMIT_MS);
        }
        if (c.resend) {
            EXPECT_EQ(options.resend_after_ms, ZVB_RESEND_AFTER_MS);
        }
    }

    // Too small to hold even the size: nothing is written.
    GuardedOptions tiny(0);
    zvb_options_init_sized(tiny.Options(), sizeof(size_t) - 1);
    EXPECT_TRUE(tiny.GuardsIntact());
}

TEST(ZvbsdkOptions, TheOneZeroInitFillsExactlyTheOneZeroStructure) {
    GuardedOptions guarded(sizeof(OptionsOf10));
    // The symbol itself, as a program built against the 1.0 header calls it, not the macro.
    (zvb_options_init)(guarded.Options());
    EXPECT_TRUE(guarded.GuardsIntact());
    OptionsOf10 options;
    std::memcpy(&options, guarded.bytes, sizeof options);
    EXPECT_EQ(options.size, sizeof(OptionsOf10));
    EXPECT_EQ(options.discovery_key, nullptr);
    EXPECT_EQ(options.discovery_iv, nullptr);
    EXPECT_EQ(options.port, 16888);
    EXPECT_EQ(options.time_limit_ms, ZVB_TIME_LIMIT_MS);
    EXPECT_EQ(options.resend_after_ms, ZVB_RESEND_AFTER_MS);
}

TEST(ZvbsdkOptions, TheHeadersInitPassesTheCallersSizeof) {
    zvb_options options;
    std::memset(&options, kGuard, sizeof options);
    zvb_options_init(&options);
    EXPECT_EQ(options.size, sizeof options);
    EXPECT_EQ(options.port, 16888);
    zvb_options_init(static_cast<zvb_options*>(nullptr));  // nothing to fill, as before
}

// A member past the caller's size is never read: bytes there that would be refused as options
// (a port of -1) do not stop the call.
TEST(ZvbsdkOptions, MembersPastTheCallersSizeTakeTheirDefaults) {
    GuardedOptions shortOptions(kEndOfIv);
    zvb_options_init_sized(shortOptions.Options(), kEndOfIv);
    std::memset(shortOptions.bytes + kEndOfIv, 0xFF, sizeof shortOptions.bytes - kEndOfIv);
    GuardedOptions fullOptions(sizeof(zvb_options));
    zvb_options_init_sized(fullOptions.Options(), sizeof(zvb_options));
    fullOptions.Options()->port = -1;
    // A batch of nothing checks the options and sends nothing.
    EXPECT_EQ(
        zvb_power_send_batch(shortOptions.Options(), nullptr, 0, 1, nullptr, nullptr, nullptr),
        ZVB_OK);
    EXPECT_EQ(zvb_power_send_batch(fullOptions.Options(), nullptr, 0, 1, nullptr, nullptr, nullptr),
              ZVB_ERROR_ARGUMENT);

    // And the short options carry their key and IV to a device that only takes those.
    const Settings other{.discoveryKey = "Q8WN3RZT6YKD1MXH", .discoveryIv = "B4JF7LPC2SVE9GAU"};
    setenv("ZELVAR_DISCOVERY_KEY", other.discoveryKey.c_str(), 1);
    setenv("ZELVAR_DISCOVERY_IV", other.discoveryIv.c_str(), 1);
    AgentProcess agent({"--address", "127.0.46.1"});
    const bool started = agent.Start();
    unsetenv("ZELVAR_DISCOVERY_KEY");
    unsetenv("ZELVAR_DISCOVERY_IV");
    ASSERT_TRUE(started);
    shortOptions.Options()->discovery_key = other.discoveryKey.c_str();
    shortOptions.Options()->discovery_iv = other.discoveryIv.c_str();
    const std::string credential = Settings::FromEnvironment().powerCredentialV2;
    zvb_power_outcome outcome{};
    EXPECT_EQ(
        zvb_power_send(shortOptions.Options(), "127.0.46.1", kOff, credential.c_str(), &outcome),
        ZVB_OK)
        << outcome.error;
    EXPECT_EQ(outcome.status, 0);
}

TEST(ZvbsdkOptions, EachSymbolKeepsItsVersion) {
    struct Case {
        const char* symbol;
        const char* version;
    };
    const Case cases[] = {
        {"zvb_power_control_send_command", "ZVBSDK_1.0"},
        {"zvb_power_control_send_command_detailed", "ZVBSDK_1.0"},
        {"zvb_options_init", "ZVBSDK_1.0"},
        {"zvb_power_send", "ZVBSDK_1.0"},
        {"zvb_power_send_batch", "ZVBSDK_1.0"},
        {"zvb_options_init_sized", "ZVBSDK_1.1"},
    };
    void* library = dlopen(ZVBSDK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        void* const versioned = dlvsym(library, c.symbol, c.version);
        EXPECT_NE(versioned, nullptr);
        // What an unversioned reference of an older program finds.
        EXPECT_EQ(dlsym(library, c.symbol), versioned);
    }
    EXPECT_EQ(dlvsym(library, "zvb_options_init", "ZVBSDK_1.1"), nullptr);
    dlclose(library);
}

#ifdef ZVBSDK_1_0_CONSUMER
// A program built and linked against the 1.0 header and library, run with this library.
TEST(ZvbsdkOptions, AProgramLinkedAgainstOneZeroStillRuns) {
    const Settings other{.discoveryKey = "H7CR2XWM9PLT4QZD", .discoveryIv = "N3VB8KJY5EGS1UFA"};
    const char* const port = "17998";
    setenv("ZELVAR_DISCOVERY_KEY", other.discoveryKey.c_str(), 1);
    setenv("ZELVAR_DISCOVERY_IV", other.discoveryIv.c_str(), 1);
    AgentProcess agent({"--address", "127.0.46.2", "--port", port});
    const bool started = agent.Start();
    unsetenv("ZELVAR_DISCOVERY_KEY");
    unsetenv("ZELVAR_DISCOVERY_IV");
    ASSERT_TRUE(started);

    const std::string credential = Settings::FromEnvironment().powerCredentialV2;
    std::vector<std::string> arguments{ZVBSDK_1_0_CONSUMER, "127.0.46.2", other.discoveryKey,
                                       other.discoveryIv,   port,         credential};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{std::string("LD_LIBRARY_PATH=") + ZVBSDK_LIBRARY_DIR};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0) environment.push_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the consumer's FAIL lines above";
}
#endif

}  // namespace
}  // namespace zelvar::test

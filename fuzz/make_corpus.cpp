// Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/): a few valid inputs and a
// few broken ones. The valid power and discovery requests and power answers are the documented
// datagrams of tests/support/WireExamples.h, not what this project's code makes of them. Run
// again after a change of an input form:
//   build-fuzz/fuzz/zelvar-fuzz-corpus fuzz/corpus

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "fuzz/CacheInput.h"
#include "fuzz/FuzzIds.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerMessages.h"
#include "tests/support/WireExamples.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvar;
using namespace zelvar::fuzz;
namespace wire = zelvar::test::wire;

// The power answer target waits for the documented answers' request id.
static_assert(kRequestId == wire::kRequestId);

// Default settings, as the discovery and agent targets use, so that what is sealed here opens
// there.
const Settings kSettings;

// Replaces a seed of the same name but removes no others, so a renamed seed leaves its old file
// behind. Binary mode keeps the bytes as they are.
void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

// Passing another key gives a well-formed sealed text that does not belong to the targets' key.
std::string Seal(const std::string& json, const std::string& key = kSettings.discoveryKey) {
    std::string sealed;
    SealMessage(key, json, sealed, kSettings.discoveryIv);
    return sealed;
}

// Fills up to a multiple of 16 with bytes that hold the pad length: 30 bytes get two of value 2,
// and 32 bytes get a full block of sixteen of value 16, since at least one byte is always added.
std::string Pkcs7(std::string text) {
    const std::size_t pad = 16 - text.size() % 16;
    text.append(pad, static_cast<char>(pad));
    return text;
}

// The plain seeds reach the JSON reading directly through the target's second pass, while the
// sealed ones have to be opened first.
void DiscoveryAnswers(const fs::path& folder) {
    const std::string oob =
        R"({"action":"oob-config","oobSN":"ZV0001","manufacturer":"Zelvar","model":"ZV-100",)"
        R"("agentversion":"2.0.1","config":{"agentMode":"oob","Network":{"IPaddress":"10.0.0.5"}}})";
    const std::string network =
        R"({"action":"network-config","oobSN":"ZV0002","status":{"agentMode":"network",)"
        R"("Network":{"IPaddress":"10.0.0.6","WirelessIPaddress":"10.0.1.6"}}})";
    // Keys in unusual case, and the wired address for which the target allows no wired record,
    // next to an ordinary wireless one.
    const std::string skipped =
        R"({"ACTION":"oob-config","oobsn":"ZV0003","config":{"agentMode":"oob",)"
        R"("Network":{"IPaddress":"192.168.0.100","WirelessIPaddress":"10.0.0.7"}}})";
    // Leading blanks, text after the closing brace and no addresses. The raw string passes the
    // escapes on undecoded, the last two being a surrogate pair for one character.
    const std::string noAddress =
        R"(  {"action":"oob-config","oobSN":"Z\u00e9\ud83d\ude00","config":{"agentMode":"oob",)"
        R"("Network":{}}} trailing)";
    Write(folder, "valid-oob-sealed", Seal(oob));
    Write(folder, "valid-network-both-addresses-sealed", Seal(network));
    Write(folder, "valid-pkcs7-sealed", Seal(Pkcs7(oob)));
    Write(folder, "valid-unpadded-base64", [&] {
        std::string text = Seal(skipped);
        while (!text.empty() && text.back() == '=') text.pop_back();
        return text;
    }());
    Write(folder, "valid-oob-plain", oob);
    Write(folder, "valid-no-address-plain", noAddress);
    Write(folder, "broken-wrong-key", Seal(oob, "ANOTHER-KEY-1234"));
    // The asterisks replace the first four characters, so the length stays that of a valid text
    // while the alphabet is broken.
    Write(folder, "broken-not-base64", "****" + Seal(oob).substr(4));
    // 50 is no multiple of 4, so the cut also falls inside a base64 group.
    Write(folder, "broken-cut-sealed", Seal(network).substr(0, 50));
    Write(folder, "broken-action-case-plain",
          R"({"action":"OOB-CONFIG","config":{"agentMode":"oob","Network":{}}})");
    Write(folder, "broken-details-under-status-plain",
          R"({"action":"oob-config","status":{"agentMode":1,"Network":"x"}})");
}

void PowerAnswers(const fs::path& folder) {
    const std::string id(kRequestId);
    const std::string done(wire::kPowerAnswerJson);
    const std::string accepted(wire::kAcceptedAnswerJson);
    Write(folder, "valid-done-sealed", std::string(wire::kPowerAnswerSealed));
    Write(folder, "valid-accepted-sealed", std::string(wire::kAcceptedAnswerSealed));
    Write(folder, "valid-accepted-pkcs7-sealed", Seal(Pkcs7(accepted)));
    Write(folder, "valid-done-plain", done);
    // Well formed and sealed with the right key, but it answers a request other than the awaited
    // one.
    Write(folder, "valid-other-id-sealed", Seal(BuildPowerAnswer(PowerAnswer{"other", 3, "on"})));
    Write(folder, "broken-wrong-key", Seal(done, "ANOTHER-KEY-1234"));
    // This and the other status seeds carry the awaited id, so that the status is what sets them
    // apart from a good answer.
    Write(folder, "broken-fraction-status-plain",
          R"({"action":"power-result","id":")" + id + R"(","status":1.5})");
    Write(folder, "broken-text-status-plain",
          R"({"action":"power-result","id":")" + id + R"(","status":"0"})");
    Write(folder, "broken-long-id-plain",
          R"({"action":"power-result","id":")" + std::string(65, 'a') + R"(","status":0})");
    // A valid JSON number far beyond the range of any integer type.
    Write(folder, "broken-huge-status-sealed",
          Seal(R"({"action":"power-result","id":")" + id + R"(","status":1e300})"));
}

void AgentRequests(const fs::path& folder) {
    const std::string request(wire::kPowerRequestJson);
    Write(folder, "valid-get-config-sealed", std::string(wire::kDiscoveryRequestSealed));
    Write(folder, "valid-power-sealed", std::string(wire::kPowerRequestSealed));
    Write(folder, "valid-power-plain", request);
    Write(folder, "broken-wrong-key", Seal(request, "ANOTHER-KEY-1234"));
    Write(folder, "broken-no-id-sealed",
          Seal(R"({"action":"power-control","command":0,"credential":"x"})"));
    // The epoch is text for a number below the 64-bit range, and the command is text where the
    // seed above has a number.
    Write(folder, "broken-text-command-plain",
          R"({"action":"power-control","id":"a","epoch":"-99999999999999999999","command":"1"})");
    // The length is given because the zero in second place would otherwise end the string after
    // one byte.
    Write(folder, "broken-garbage", std::string("\x8f\x00\x13zz==\xff", 8));
}

// Rows are not marked in the input: the values are one flat list, and the reader starts a new row
// after every seven. The type bytes decide how much data follows, so a value left out shifts all
// those behind it.
std::string CacheInput(TableShape shape, bool utf16, const std::vector<CacheValue>& values) {
    std::string input;
    input.push_back(static_cast<char>(shape));
    input.push_back(static_cast<char>(utf16 ? 1 : 0));
    for (const CacheValue& value : values) AppendValue(input, value);
    return input;
}

CacheValue Text(std::string bytes) { return {ValueType::Utf8Text, 0, std::move(bytes)}; }
CacheValue Utf16(std::string bytes) { return {ValueType::Utf16Text, 0, std::move(bytes)}; }
CacheValue Blob(std::string bytes) { return {ValueType::Blob, 0, std::move(bytes)}; }
CacheValue Integer(int64_t n) { return {ValueType::Integer, static_cast<uint64_t>(n), {}}; }
// Takes the bit pattern instead of a double, so that a seed can name an exact NaN or infinity.
CacheValue Real(uint64_t bits) { return {ValueType::Real, bits, {}}; }
CacheValue Null() { return {}; }

// A small file of the program's own table, in 512-byte pages so that it fits the input limit.
std::string SmallDatabase() {
    // The process id keeps two runs at the same time from sharing the file.
    const fs::path path = fs::temp_directory_path() / ("zelvar-corpus-" + std::to_string(getpid()));
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The page size has to be set before the first table is created. With the DELETE journal the
    // rows end up in the main file, the one file that is read back.
    sqlite3_exec(db,
                 "PRAGMA page_size=512;PRAGMA journal_mode=DELETE;"
                 "CREATE TABLE IF NOT EXISTS DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP "
                 "CHAR(20) NOT NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS "
                 "CHAR(150),LASTACTIVITY INT);"
                 "INSERT INTO DEVICEINFO VALUES('ZV0001','10.0.0.5','Zelvar','ZV-100','2.0.1',"
                 "'rack 1',1700000000);"
                 "INSERT INTO DEVICEINFO VALUES('ZV0002_WIFI','10.0.1.6','Zelvar','ZV-100','',"
                 "'it''s',NULL);",
                 nullptr, nullptr, nullptr);
    // Closed before reading, so that SQLite has finished with the file.
    sqlite3_close(db);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return bytes;
}

void CacheFiles(const fs::path& folder) {
    Write(folder, "valid-program-table",
          CacheInput(TableShape::Program, false,
                     {Text("ZV0001"), Text("10.0.0.5"), Text("Zelvar"), Text("ZV-100"),
                      Text("2.0.1"), Text("rack 1"), Integer(1700000000), Text("ZV0002"),
                      Text("10.0.0.6"), Null(), Null(), Text(""), Text("a'b"), Null()}));
    // Two rows. The first has a NaN, which is stored as NULL, and text that is not valid UTF-8;
    // the second has integers in the text columns.
    Write(folder, "valid-untyped-odd-values",
          CacheInput(
              TableShape::Untyped, false,
              {Null(), Blob("\x00\xff"), Integer(-1), Real(0x7ff8000000000001),
               Text("\xc3\x28\xed\xa0\x80"), Blob("1700000000"), Text(" 1700000000"), Integer(42),
               Integer(42), Null(), Null(), Null(), Null(), Integer(253402300800)}));
    // The column types convert what is stored: the text 12 becomes an integer and 3.5 a real. The
    // two bit patterns are 1700000000 as a double and minus infinity.
    Write(folder, "valid-reordered-reals",
          CacheInput(TableShape::Reordered, false,
                     {Text("Z1"), Text("ip"), Text("m"), Text("12"), Text("3.5"), Blob("tags"),
                      Real(0x41d954fc40000000), Text("Z2"), Null(), Null(), Null(), Null(), Null(),
                      Real(0xfff0000000000000)}));
    Write(folder, "valid-view",
          CacheInput(TableShape::View, false,
                     {Text("S1"), Text("I1"), Text("M1"), Text("D1"), Text("V1"), Text("T1"),
                      Integer(0)}));
    // Holds unpaired surrogates, D800 after the Z and DC00 in the tags, beside a proper UTF-8
    // character that SQLite converts to the file's encoding. The last text is the largest signed
    // 64-bit integer.
    Write(folder, "valid-utf16-file",
          CacheInput(TableShape::Program, true,
                     {Utf16(std::string("Z\0\x00\xd8", 4)), Utf16(std::string("1\0.\0", 4)),
                      Text("\xf0\x9f\x98\x80"), Null(), Null(), Utf16(std::string("\x00\xdc", 2)),
                      Text("9223372036854775807")}));
    // No values, because the builder stops before the rows for this shape.
    Write(folder, "valid-missing-table", CacheInput(TableShape::Missing, false, {}));
    const std::string file = SmallDatabase();
    Write(folder, "valid-raw-file", file);
    // Two thirds keep the file header, so the target still takes it for a raw file.
    Write(folder, "broken-raw-file-cut", file.substr(0, file.size() * 2 / 3));
    std::string damaged = file;
    // With 512-byte pages this is the first byte of the second page, where a b-tree page has its
    // type; 0x42 is none of the valid ones. The size check guards the write in case no file could
    // be made.
    if (damaged.size() > 600) damaged[512] = '\x42';
    Write(folder, "broken-raw-file-page-type", damaged);
    // 23 bytes in all, well short of the 100 that a SQLite database header takes.
    Write(folder, "broken-raw-header-only", std::string(kSqliteHeader) + "garbage");
}

}  // namespace

// The folder names are those of the fuzz targets, so each target can be run on its own seeds. A
// wrong argument count ends with 2 before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus-folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    DiscoveryAnswers(root / "discovery_answer");
    PowerAnswers(root / "power_answer");
    AgentRequests(root / "agent_request");
    CacheFiles(root / "device_cache");
    return 0;
}

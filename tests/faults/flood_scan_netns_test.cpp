// One scan of the main window that receives 10,000 garbage datagrams and a few good answers from
// a peer inside the test: the answers are counted by the limit rule (every datagram read takes a
// place), nothing crashes, and the window's event loop keeps turning throughout.
// Runs only inside scripts/netns-run.sh; anywhere else it sends nothing and exits with 77.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "protocol/MessageSeal.h"
#include "res/ResourceIds.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/NetnsQtTest.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/WorkFolderTest.h"
#include "ui/widgets/ControlIds.h"

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace zelvar::test {

namespace {

constexpr int kGarbage = 10000;

// The longest the window's event loop may stand still during the scan. The longest gap between two
// 20 ms heartbeats is some 30 ms today, up to 140 ms at a load of 10 on two cores (ASan alike); a
// user notices a window that stops for half a second, and reading the flood on the UI thread would
// stop it for seconds.
const std::chrono::milliseconds kLongestStall =
    LimitWithMargin(std::chrono::milliseconds(0), std::chrono::milliseconds(400));
// The ten-second window under the flood, then the list's refill.
const std::chrono::milliseconds kScanBound =
    LimitWithMargin(std::chrono::seconds(10), std::chrono::milliseconds(1000));

std::string Seal(const std::string& json) {
    const Settings settings = Settings::FromEnvironment();
    std::string sealed;
    SealMessage(settings.discoveryKey, json, sealed, settings.discoveryIv);
    return sealed;
}

std::string Answer(const std::string& sn, const std::string& address) {
    return Seal(R"({"action":"oob-config","oobSN":")" + sn +
                R"(","manufacturer":"Zelvar","model":"ZV-100","agentversion":"2.0.1",)" +
                R"("config":{"agentMode":"oob","Network":{"IPaddress":")" + address + R"("}}})");
}

// Datagrams that every reader drops, in turn: raw bytes of every length up to beyond the 1024
// that are read, empty ones, base64 that opens to nothing, sealed texts that are no JSON, a
// request, an answer of the wrong action or layout, an answer too long to be read whole.
std::vector<std::string> GarbageKinds() {
    std::mt19937 random(20240601);
    std::vector<std::string> kinds;
    for (const std::size_t length : {1u, 15u, 64u, 700u, 1024u, 1400u}) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xff);
        kinds.push_back(bytes);
    }
    kinds.emplace_back();
    kinds.push_back("QUJDREVGR0hJSktMTU5PUA==QUJD");
    kinds.push_back(Seal("not json {"));
    kinds.push_back(Seal(R"({"epoch":"1700000000","action":"get-config"})"));
    kinds.push_back(Seal(R"({"action":"OOB-CONFIG","oobSN":"X1","config":{"agentMode":"oob",)"
                         R"("Network":{"IPaddress":"10.9.9.9"}}})"));
    kinds.push_back(Seal(R"({"action":"oob-config","oobSN":"X2","status":{"agentMode":"oob",)"
                         R"("Network":{"IPaddress":"10.9.9.9"}}})"));
    kinds.push_back(Seal(R"({"action":"oob-config","oobSN":"X3","manufacturer":")" +
                         std::string(1000, 'M') +
                         R"(","config":{"agentMode":"oob","Network":{}}})"));
    return kinds;
}

// Hears the window's broadcast request on the discovery port (beside any agent) and sends the
// whole sequence back to its source, a few datagrams at a time so that the socket's buffer never
// overflows.
class FloodPeer {
public:
    explicit FloodPeer(std::vector<std::string> sequence) : m_sequence(std::move(sequence)) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(Settings::FromEnvironment().discoveryPort);
        m_bound = bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FloodPeer() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

    bool Bound() const { return m_bound; }
    bool Started() const { return m_started.load(); }
    bool Finished() const { return m_finished.load(); }
    Clock::time_point StartTime() const { return m_startTime; }  // once Finished()
    Clock::time_point EndTime() const { return m_endTime; }      // once Finished()

private:
    void Serve() {
        sockaddr_in window{};
        for (;;) {
            if (m_stop) return;
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            char buffer[2048];
            socklen_t length = sizeof window;
            if (recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&window),
                         &length) >= 0) {
                break;
            }
        }
        m_startTime = Clock::now();
        m_started = true;
        for (std::size_t i = 0; i < m_sequence.size() && !m_stop; ++i) {
            sendto(m_fd, m_sequence[i].data(), m_sequence[i].size(), 0,
                   reinterpret_cast<const sockaddr*>(&window), sizeof window);
            if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        m_endTime = Clock::now();
        m_finished = true;
    }

    std::vector<std::string> m_sequence;
    int m_fd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    Clock::time_point m_startTime;
    Clock::time_point m_endTime;
    std::thread m_thread;
};

// Datagrams that this namespace's UDP layer dropped for a full receive buffer so far.
long UdpBufferDrops() {
    QFile snmp(u"/proc/net/snmp"_s);
    if (!snmp.open(QIODevice::ReadOnly)) return -1;
    QStringList names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
        if (!line.startsWith("Udp: ")) continue;
        const QStringList fields = QString::fromLatin1(line).split(QLatin1Char(' '));
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype at = names.indexOf(u"RcvbufErrors"_s);
        return at < 0 || at >= fields.size() ? -1 : fields[at].toLong();
    }
    return -1;
}

}  // namespace

class FloodScanNetnsTest : public WorkFolderTest {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        qunsetenv("ZELVAR_DEBUG");
        RemoveFolders();
    }

    void floodOfGarbageAroundGoodAnswers_data() {
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QStringList>("found");
        // Good answers travel as datagrams 1, 5, 500 and 10,004 of 10,004.
        QTest::newRow("limit 10") << false << QStringList{u"G0001"_s, u"G0005"_s};
        QTest::newRow("debug limit 999") << true << QStringList{u"G0001"_s, u"G0005"_s, u"G0500"_s};
    }

    void floodOfGarbageAroundGoodAnswers() {
        QFETCH(bool, debug);
        QFETCH(QStringList, found);

        const std::vector<std::string> kinds = GarbageKinds();
        std::vector<std::string> sequence;
        const auto good = [](int position) {
            const std::string sn =
                QStringLiteral("G%1").arg(position, 4, 10, QLatin1Char('0')).toStdString();
            return Answer(sn, "10.20.0." + std::to_string(position % 250 + 1));
        };
        for (int i = 0; i < kGarbage; ++i) {
            const int position = static_cast<int>(sequence.size()) + 1;
            if (position == 1 || position == 5 || position == 500)
                sequence.push_back(good(position));
            sequence.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()]);
        }
        sequence.push_back(good(static_cast<int>(sequence.size()) + 1));
        QCOMPARE(sequence.size(), std::size_t{kGarbage + 4});

        bool warned = false;
        if (debug) {
            qputenv("ZELVAR_DEBUG", "1");
            WhenModal<QMessageBox>([&warned](QMessageBox* box) {
                warned = true;
                box->accept();
            });
        }
        CKavelUtilityDlg window;
        window.OnInitDialog();
        QCOMPARE(warned, debug);
        QCOMPARE(window.AnswerLimit(), debug ? 999 : 10);
        window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        FloodPeer peer(sequence);
        QVERIFY(peer.Bound());
        std::vector<Clock::time_point> ticks;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ticks.push_back(Clock::now()); });
        heartbeat.start(20);

        const long dropsBefore = UdpBufferDrops();
        const Clock::time_point scanStart = Clock::now();
        window.OnScanDevice();
        QVERIFY(WaitForScanEnd(window));
        const Clock::time_point scanEnd = Clock::now();
        heartbeat.stop();
        QVERIFY(peer.Finished());
        const long drops = UdpBufferDrops() - dropsBefore;

        QCOMPARE(MapSerials(window), found);
        QCOMPARE(ListSerials(window), found);
        QStringList cached;
        for (const QString& row : CacheRows(m_folder->Path().toStdString() + "/cache.db"))
            cached.append(row.section(QLatin1Char('|'), 0, 0));
        QCOMPARE(cached, found);
        QCOMPARE(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)->text(),
                 u"Total %1 Devices"_s.arg(found.size()));

        // The event loop turned while the flood came in, and all through the scan.
        const auto during = std::count_if(ticks.begin(), ticks.end(), [&](Clock::time_point t) {
            return t >= peer.StartTime() && t <= peer.EndTime();
        });
        QVERIFY(during > 0);
        std::chrono::milliseconds longestGap{0};
        Clock::time_point previous = scanStart;
        ticks.push_back(scanEnd);  // the stretch after the last heartbeat counts as well
        for (const Clock::time_point tick : ticks) {
            longestGap = std::max(
                longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(tick - previous));
            previous = tick;
        }
        ticks.pop_back();
        const auto ms = [](Clock::duration d) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        // Only a full receive buffer drops datagrams, late in the flood: the good answers that
        // count come early. The number is reported, not checked.
        qInfo(
            "flood of %zu datagrams sent in %lld ms, %ld dropped for a full buffer; scan %lld "
            "ms; %zu heartbeats of 20 ms, %lld of them during the flood; longest gap %lld ms",
            sequence.size(), ms(peer.EndTime() - peer.StartTime()), drops, ms(scanEnd - scanStart),
            ticks.size(), static_cast<long long>(during),
            static_cast<long long>(longestGap.count()));
        QVERIFY2(longestGap <= kLongestStall,
                 qPrintable(
                     u"the window stood still for %1 ms, more than %2 ms"_s.arg(longestGap.count())
                         .arg(kLongestStall.count())));
        QVERIFY2(scanEnd - scanStart <= kScanBound,
                 qPrintable(u"the scan took %1 ms, more than %2 ms"_s.arg(ms(scanEnd - scanStart))
                                .arg(kScanBound.count())));
    }
};

}  // namespace zelvar::test

int main(int argc, char** argv) {
    return zelvar::test::RunNetnsQtTest<zelvar::test::FloodScanNetnsTest>(argc, argv);
}

#include "flood_scan_netns_test.moc"

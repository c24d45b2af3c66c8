#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/UiCallGate.h"

using namespace zelvar;

class UiCallGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callRunsOnUiThreadWhileWorkerWaits() {
        QObject context;
        UiCallGate gate(&context);
        QThread* ranOn = nullptr;
        std::atomic<bool> returned = false;
        bool result = false;
        std::thread worker([&] {
            result = gate.Call([&] { ranOn = QThread::currentThread(); });
            returned = true;
        });
        QTRY_VERIFY(returned.load());  // the event loop runs the call
        worker.join();
        QVERIFY(result);
        QCOMPARE(ranOn, QThread::currentThread());
    }

    void callOnUiThreadRunsAtOnce() {
        QObject context;
        UiCallGate gate(&context);
        bool ran = false;
        QVERIFY(gate.Call([&] { ran = true; }));
        QVERIFY(ran);
    }

    void closeReleasesWaitingWorker() {
        QObject context;
        UiCallGate gate(&context);
        std::atomic<bool> started = false;
        bool ran = false;
        bool result = true;
        std::thread worker([&] {
            started = true;
            result = gate.Call([&] { ran = true; });
        });
        // The UI thread does not serve events here, as when it is busy closing the window.
        while (!started) std::this_thread::yield();
        gate.Close();
        worker.join();  // would never return if the call still waited
        QVERIFY(!result);
        QCoreApplication::processEvents();  // a call still queued must not run now
        QVERIFY(!ran);
        QVERIFY(!gate.Call([&] { ran = true; }));
        QVERIFY(!ran);
    }

    void queuedCallOutlivesGate() {
        QObject context;
        std::thread worker;
        std::atomic<bool> returned = false;
        {
            UiCallGate gate(&context);
            std::atomic<bool> started = false;
            worker = std::thread([&] {
                started = true;
                gate.Call([] {});
                returned = true;
            });
            while (!started) std::this_thread::yield();
            gate.Close();
            worker.join();
        }
        QVERIFY(returned.load());
        QCoreApplication::processEvents();  // the dead gate's queued call is dropped safely
    }
};

QTEST_MAIN(UiCallGateTest)
#include "ui_call_gate_test.moc"

#pragma once

namespace zelvar {

// A manual-reset wake-up that poll() can wait on together with sockets: Signal makes Fd()
// readable until Drain. Signal and Drain may run on any thread at the same time.
class WakeUpPipe {
public:
    WakeUpPipe();
    ~WakeUpPipe();
    WakeUpPipe(const WakeUpPipe&) = delete;
    WakeUpPipe& operator=(const WakeUpPipe&) = delete;

    bool Valid() const { return m_read >= 0; }
    int Fd() const { return m_read; }
    void Signal();
    void Drain();

private:
    int m_read = -1;
    int m_write = -1;
};

}  // namespace zelvar

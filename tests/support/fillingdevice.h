// A write-only device that takes at most `room` bytes in all, like a disk that
// fills up; used to make a save fail halfway.
#pragma once

#include <QIODevice>

#include <algorithm>

class FillingDevice : public QIODevice {
public:
    explicit FillingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        const qint64 taken = std::min(size, room_);
        room_ -= taken;
        return taken;
    }

private:
    qint64 room_;
};
